// The page's side of stress-bridge.mjs: after every load of the main window it asks the driver what
// to do (`GET /step`) and leaves bridge calls in flight when the page goes away, through a reload or
// through the driver killing the web process (`POST /kill`, asked for while calls are under way). The
// calls are those the pages make all day: small answers, the keyring, printers, configuration reads,
// and native HTTP whose answers (up to 1 MiB) arrive after the page is gone.
(() => {
  const stressControl = '@CONTROL_URL@';

  function stressBurst(seed) {
    const bridge = window.__VELMORA__;
    const quiet = (promise) => promise.catch(() => {});
    for (let i = 0; i < 30; i++) quiet(bridge.invoke('plugin:app|version'));
    for (let i = 0; i < 6; i++) {
      quiet(bridge.invoke('secret_get', { key: 'auth_token' }));
      quiet(bridge.invoke('agent_config_read', { name: i % 2 ? 'demo' : 'real' }));
      quiet(bridge.invoke('list_printers'));
      quiet(bridge.invoke('no_such_command', { i }));
    }
    // Answers of the driver's loopback server that take up to 2 s, some of them large.
    for (let i = 0; i < 12; i++) {
      const ms = (seed * 7 + i * 173) % 2000;
      const kb = i % 3 === 0 ? 1024 : 16;
      quiet(bridge.fetch(`${stressControl}/slow?ms=${ms}&kb=${kb}`).then((r) => r.arrayBuffer()));
    }
  }

  probe.run(async () => {
    const bridge = window.__VELMORA__;
    const answer = await bridge.fetch(stressControl + '/step');
    const step = await answer.json();
    probe.log('stress-step', step);
    if (step.action === 'setup') {
      probe.useServer();
      return probe.reload(0);
    }
    if (step.action === 'burst-reload') {
      stressBurst(step.n);
      // Whole answers and calls under way alike meet the reload.
      await probe.sleep((step.n * 131) % 400);
      return location.reload();
    }
    if (step.action === 'burst-kill') {
      // Idle first, past the time WebKit keeps the script context of its messages.
      if (step.idleMs) await probe.sleep(step.idleMs);
      stressBurst(step.n);
      await probe.sleep((step.n * 97) % 300);
      stressBurst(step.n + 1);
      // Not awaited: the web process dies while this and the burst are under way.
      bridge.fetch(stressControl + '/kill', { method: 'POST' }).catch(() => {});
      return;
    }
    // 'close': the driver closes the window as the operator would.
    probe.log('stress-ready-to-close');
  });
})();
