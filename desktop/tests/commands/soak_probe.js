// Runs in the program's main window: a bounded soak of large answers through the real bridge. Each round
// writes a 16 MiB configuration, reads it back whole, then stores, reads and deletes a credential, the
// sequence after which the bridge's answers once broke the process. One console line per round,
// "PROBE pass <case>" or "PROBE FAIL <case> ...", then "PROBE done". The run ends with the files as the
// command probe leaves them ("{}" in config.json, no demo file), which the runner checks.
(async () => {
  if (window.__soakProbeStarted || !window.__VELMORA__) return;
  window.__soakProbeStarted = true;
  const rounds = 40;
  const pad = 'x'.repeat(16 * 1024 * 1024);

  const {call, report} = window.__probe;

  const started = Date.now();
  for (let round = 0; round < rounds; round++) {
    // Half way, a pause longer than WebKit keeps an idle script context, so the rest of the rounds are
    // answered through the one it makes anew.
    if (round === rounds / 2) await new Promise((resolve) => setTimeout(resolve, 11000));
    const name = round % 2 ? 'demo' : 'real';
    const config = '{"round":' + round + ',"pad":"' + pad + '"}';
    const token = 'توکن ' + round;
    const steps = [
      ['agent_config_write', {name, json: config}, (v) => typeof v === 'string' && v.endsWith('.json')],
      ['agent_config_read', {name}, (v) => v === config],
      ['secret_set', {key: 'auth_token', value: token}, (v) => v === null],
      ['secret_get', {key: 'auth_token'}, (v) => v === token],
      ['secret_set', {key: 'auth_token', value: null}, (v) => v === null],
      ['secret_get', {key: 'auth_token'}, (v) => v === null],
    ];
    let failed = null;
    for (const [command, args, check] of steps) {
      const got = await call(command, args);
      if (!got.ok || !check(got.value)) {
        failed = {command, got};
        break;
      }
    }
    report('soak_round_' + round, failed === null, failed);
  }
  console.log('PROBE soak ' + rounds + ' rounds in ' + (Date.now() - started) + ' ms');

  const finish = [
    await call('agent_config_write', {name: 'real', json: '{}'}),
    await call('agent_config_remove', {name: 'demo'}),
  ];
  report('soak_leaves_small_files', finish.every((got) => got.ok), finish);
  console.log('PROBE done');
})();
