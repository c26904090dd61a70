import { describe, expect, it } from 'vitest';
import { passwordPrompt } from './password_prompt';

// Prompts as programs print them; the suggestions and the password offers read
// each the same way.
describe('a prompt for a secret', () => {
  it.each([
    ['[sudo] password for alice: ', true],
    ['Password:', true],
    ["Enter passphrase for key '/root/.ssh/id_ed25519': ", true],
    ['Enter PEM pass phrase:', true],
    ["Enter PIN for 'PIV Card Holder pin (PIV_II)': ", true],
    ['Enter token: ', true],
    ['Client secret: ', true],
    ['Passwort: ', true],
    ['Neues Kennwort:', true],
    ['Contraseña: ', true],
    ['Mot de passe : ', true],
    ['Пароль: ', true],
    ['Парольная фраза: ', true],
    ['パスワード Password：', true],
    ['passwords are stored in: /etc', false],
    ['spinning: ', false],
    ['Password: typed', false],
    ['$ ', false],
  ])('%j asks for one: %s', (line, asks) => expect(passwordPrompt.test(line)).toBe(asks));
});
