// Runs in the program's main window: calls the credential-store and configuration-file commands through
// the real bridge and prints one console line per case, "PROBE pass <case>" or "PROBE FAIL <case> ...",
// then "PROBE done". @DATA_DIR@ is replaced by the program's data folder before the run.
(async () => {
  if (window.__commandsProbeStarted || !window.__VELMORA__) return;
  window.__commandsProbeStarted = true;
  const dataDir = '@DATA_DIR@';
  const persianConfig = '{"plate":{"name":"دوربین ورودی","token":"s3cr3t"}}';
  const persianToken = 'توکن ورود ۱۲۳';

  const {expectValue, expectError} = window.__probe;

  const realPath = dataDir + '/agent/config.json';
  await expectValue('demo_read_on_fresh_install', 'agent_config_read', {name: 'demo'}, null);
  await expectValue('real_write_answers_path', 'agent_config_write', {name: 'real', json: '{}'}, realPath);
  await expectValue('real_read_back', 'agent_config_read', {name: 'real', extra: [1]}, '{}');
  await expectValue('demo_write', 'agent_config_write', {name: 'demo', json: persianConfig},
                    dataDir + '/agent/config-demo.json');
  await expectValue('demo_read_back', 'agent_config_read', {name: 'demo'}, persianConfig);
  await expectError('bad_json_refused', 'agent_config_write', {name: 'real', json: '{"a":'}, 'JSON');
  await expectValue('bad_json_kept_old_file', 'agent_config_read', {name: 'real'}, '{}');
  // Keys a command does not read are ignored however they are nested or whatever text they hold; a key
  // it reads that cannot be taken faithfully fails the call with the key and the command named.
  const nested = (depth) => {
    let value = 1;
    for (let i = 0; i < depth; i++) value = [value];
    return value;
  };
  await expectValue('extra_key_nested_40_ignored', 'agent_config_read', {name: 'real', extra: nested(40)}, '{}');
  await expectValue('extra_key_nested_5000_ignored', 'agent_config_read', {name: 'real', extra: nested(5000)},
                    '{}');
  await expectError('read_key_nested_5000_named', 'agent_config_read', {name: nested(5000)},
                    'invalid args `name` for command `agent_config_read`', 'nested deeper');
  await expectValue('extra_key_lone_surrogate_ignored', 'agent_config_read', {name: 'real', note: 'a\ud800'},
                    '{}');
  await expectError('json_lone_surrogate_named', 'agent_config_write', {name: 'real', json: '{"a":"\udc00"}'},
                    'invalid args `json` for command `agent_config_write`', 'surrogate');
  await expectValue('json_lone_surrogate_kept_old_file', 'agent_config_read', {name: 'real'}, '{}');
  await expectError('capital_name_refused', 'agent_config_read', {name: 'Real'}, 'name', 'real', 'demo');
  await expectError('other_name_refused', 'agent_config_write', {name: 'test', json: '{}'}, 'name');
  await expectError('missing_json_refused', 'agent_config_write', {name: 'real'}, 'json');
  await expectValue('demo_remove', 'agent_config_remove', {name: 'demo'}, null);
  await expectValue('demo_remove_again', 'agent_config_remove', {name: 'demo'}, null);
  await expectValue('demo_read_after_remove', 'agent_config_read', {name: 'demo'}, null);

  await expectValue('secret_never_stored', 'secret_get', {key: 'auth_token'}, null);
  await expectValue('secret_set', 'secret_set', {key: 'auth_token', value: persianToken}, null);
  await expectValue('secret_get', 'secret_get', {key: 'auth_token'}, persianToken);
  await expectValue('secret_overwrite', 'secret_set', {key: 'auth_token', value: 'second'}, null);
  await expectValue('secret_get_overwritten', 'secret_get', {key: 'auth_token'}, 'second');
  await expectError('secret_lone_surrogate_named', 'secret_set', {key: 'auth_token', value: 'x\ud800'},
                    'invalid args `value` for command `secret_set`', 'surrogate');
  await expectValue('secret_lone_surrogate_kept_old', 'secret_get', {key: 'auth_token'}, 'second');
  await expectValue('secret_delete_absent_value', 'secret_set', {key: 'auth_token'}, null);
  await expectValue('secret_gone_after_absent', 'secret_get', {key: 'auth_token'}, null);
  await expectValue('secret_set_again', 'secret_set', {key: 'auth_token', value: 'third'}, null);
  await expectValue('secret_delete_null', 'secret_set', {key: 'auth_token', value: null}, null);
  await expectValue('secret_gone_after_null', 'secret_get', {key: 'auth_token'}, null);
  await expectValue('secret_delete_missing', 'secret_set', {key: 'auth_token', value: null}, null);
  await expectError('secret_too_long', 'secret_set', {key: 'auth_token', value: 'a'.repeat(1281)}, '1280');
  await expectError('secret_missing_key', 'secret_get', {}, 'key');
  console.log('PROBE done');
})();
