import { describe, expect, it } from 'vitest';
import { looksRandom, redactSecrets } from './redact';

const R = '[REDACTED]';

describe('redactSecrets', () => {
  // One case per rule, in the rules' order, then the texts that must stay.
  const cases: [string, string, string][] = [
    [
      'PEM block',
      'key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE KEY-----\ndone',
      `key:\n${R}\ndone`,
    ],
    ['PEM block without its end', 'x -----BEGIN RSA PRIVATE KEY-----\nMIIE\nabc', `x ${R}`],
    ['URL password', 'git clone https://ann:hunter2@git.example/r.git', `git clone https://ann:${R}@git.example/r.git`],
    ['authorization scheme', 'curl -H "Authorization: Bearer abcdefgh12345"', `curl -H "Authorization: Bearer ${R}"`],
    ['key-value', 'export DB_PASSWORD=hunter2 next', `export DB_PASSWORD=${R} next`],
    ['quoted key-value', `{"api_key": "abc def", 'token':'x'}`, `{"api_key": "${R}", 'token':'${R}'}`],
    ['option with space', 'tool --client-secret s3cr3t --verbose', `tool --client-secret ${R} --verbose`],
    ['sshpass', 'sshpass -e -p hunter2 ssh host', `sshpass -e -p ${R} ssh host`],
    ['mysql -p', 'mysql -u root -phunter2 db', `mysql -u root -p${R} db`],
    ['GitHub token', 'use ghp_abcdefghijklmnopqrstuvwxyz0123 now', `use ${R} now`],
    ['AWS key id', 'id AKIAIOSFODNN7EXAMPLE', `id ${R}`],
    ['Slack token', 'xoxb-1234567890-abcdef', R],
    ['JWT', 'jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U', `jwt ${R}`],
    ['random run', 'echo Zx81kQm2Lp0vN7aB4cD9eF3gH6jK1mP5q', `echo ${R}`],
    ['letters only stay', 'echo abcdefghijklmnopqrstuvwxyzabcdefghij', 'echo abcdefghijklmnopqrstuvwxyzabcdefghij'],
    ['already redacted value stays', `password=${R}`, `password=${R}`],
    ['plain command stays', 'ls -la /var/log | grep error', 'ls -la /var/log | grep error'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });
  it.each(cases)('%s: a second pass changes nothing', (_name, input) => {
    const once = redactSecrets(input);
    expect(redactSecrets(once)).toBe(once);
  });
});

describe('looksRandom', () => {
  it.each([
    ['Zx81kQm2Lp0vN7aB4cD9eF3gH6jK1mP5q', true],
    ['abcdefghijklmnopqrstuvwxyzabcdefgh', false],
    ['12345678901234567890123456789012', false],
    ['aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1', false],
  ])('%s → %s', (run, expected) => {
    expect(looksRandom(run)).toBe(expected);
  });
});
