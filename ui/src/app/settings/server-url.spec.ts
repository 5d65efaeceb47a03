import { validateServerUrl } from './server-url';
import { kServerUrlInvalid } from './texts';

describe('validateServerUrl', () => {
  const accepted: [string, string, string][] = [
    ['empty means the built-in server', '', ''],
    ['white space only means the built-in server', '  \t ', ''],
    ['a plain https address', 'https://acc.example.ir', 'https://acc.example.ir'],
    ['surrounding white space trimmed', '  http://127.0.0.1:8080  ', 'http://127.0.0.1:8080'],
    ['several trailing slashes removed', 'https://acc.example.ir///', 'https://acc.example.ir'],
    ['path and port kept', 'https://acc.example.ir:8443/tenant/a/', 'https://acc.example.ir:8443/tenant/a'],
    ['capital scheme', 'HTTPS://acc.example.ir/', 'HTTPS://acc.example.ir'],
    ['an @ in the path is not a user part', 'https://acc.example.ir/a@b', 'https://acc.example.ir/a@b'],
  ];
  it.each(accepted)('accepts %s', (_name, input, stored) => {
    expect(validateServerUrl(input)).toEqual({ ok: true, value: stored });
  });

  const refused: [string, string][] = [
    ['no scheme', 'acc.example.ir'],
    ['another scheme', 'ftp://acc.example.ir'],
    ['a file address', 'file:///etc/passwd'],
    ['javascript', 'javascript:alert(1)'],
    ['no host', 'http://'],
    ['not an address at all', 'http://exa mple.ir'],
    ['a query', 'https://acc.example.ir/?tenant=1'],
    ['an empty query', 'https://acc.example.ir/?'],
    ['a fragment', 'https://acc.example.ir/#x'],
    ['an empty fragment', 'https://acc.example.ir#'],
    ['a user and password', 'https://user:pass@acc.example.ir'],
    ['a user only', 'https://user@acc.example.ir'],
    ['an empty user part', 'https://@acc.example.ir'],
    ['a user part behind a backslash', 'https:\\\\evil@acc.example.ir'],
    // URL parsing repairs these into an address with a host; the text would be stored as typed.
    ['one slash', 'http:/acc.example.ir'],
    ['no slash', 'https:acc.example.ir'],
    ['two backslashes', 'http:\\\\acc.example.ir'],
    ['one backslash', 'https:\\acc.example.ir'],
    ['a slash and a backslash', 'http:/\\acc.example.ir'],
    ['three slashes', 'http:///acc.example.ir'],
    ['a backslash in the path', 'https://acc.example.ir\\tenant'],
  ];
  it.each(refused)('refuses %s', (_name, input) => {
    expect(validateServerUrl(input)).toEqual({ ok: false, error: kServerUrlInvalid });
  });
});
