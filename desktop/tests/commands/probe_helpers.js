// Put before every command probe by run-bridge-probe.sh: calls through the page's bridge and prints one
// console line per case, "PROBE pass <case>" or "PROBE FAIL <case> <what came back>".
window.__probe = window.__probe || (() => {
  async function call(command, args) {
    try {
      return {ok: true, value: await window.__VELMORA__.invoke(command, args)};
    } catch (e) {
      return {ok: false, error: String(e)};
    }
  }
  function report(name, pass, got) {
    console.log('PROBE ' + (pass ? 'pass ' : 'FAIL ') + name + (pass ? '' : ' ' + JSON.stringify(got).slice(0, 500)));
  }
  async function expectValue(name, command, args, value) {
    const got = await call(command, args);
    report(name, got.ok && JSON.stringify(got.value) === JSON.stringify(value), got);
  }
  async function expectError(name, command, args, ...parts) {
    const got = await call(command, args);
    report(name, !got.ok && parts.every((part) => got.error.includes(part)), got);
  }
  return {call, report, expectValue, expectError};
})();
