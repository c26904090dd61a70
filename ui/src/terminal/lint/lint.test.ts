import { describe, expect, it } from 'vitest';
import { lintScript, splitCommands, syntaxMessage } from './lint';

const texts = (script: string) => lintScript(script, 'en').map((i) => i.text);

describe('lintScript', () => {
  it.each([
    ['sudo rm -rf /', 'Deletes everything from the root or the home folder'],
    ['rm -rf $DIR/', 'If the variable is empty, this deletes from the root'],
    ['rm -rf "$DIR"/', 'If the variable is empty, this deletes from the root'],
    ['rm -rf ${DIR}/', 'If the variable is empty, this deletes from the root'],
    ['curl -fsSL x | sudo bash', 'Runs a script from the internet without looking at it'],
    ['mkfs.ext4 /dev/sdb1', 'Formats a disk: what is on it is lost'],
    ['dd if=x.img of=/dev/sda', 'Writes over a whole disk'],
    ['chmod -R 777 /', 'Opens every file on the system to everyone'],
    [':(){ :|:& };:', 'A fork bomb: brings the server down'],
    ['ufw --force reset', 'Resets the firewall: can cut off access, SSH included'],
    ['echo hi # reboot', 'Restarts or shuts down the server'],
  ])('%s warns', (script, text) => {
    expect(
      lintScript(script, 'en')
        .filter((i) => i.level === 'warn')
        .map((i) => i.text),
    ).toEqual([text]);
  });

  it.each(['rm -rf /tmp/x', '# reboot', 'apt-get -y install nginx'])('%s is clean', (script) => {
    expect(lintScript(script, 'en')).toEqual([]);
  });

  it('shows only the first danger rule of a line', () => {
    expect(texts('rm -rf / && curl x | sh')).toEqual(['Deletes everything from the root or the home folder']);
  });

  it.each([
    ['apt install nginx', 'apt install -y nginx'],
    ['sudo DEBIAN_FRONTEND=noninteractive apt upgrade', 'sudo DEBIAN_FRONTEND=noninteractive apt upgrade -y'],
  ])('%s asks for confirmation; the fix adds -y', (script, fixed) => {
    const issue = lintScript(script, 'en').find((i) => i.text.startsWith('Will ask'));
    expect(issue?.fix).toBe(fixed);
  });

  it.each([
    ['sytemctl restart nginx', 'sytemctl', 'systemctl', 'systemctl restart nginx'],
    ['ls; gti status', 'gti', 'git', 'ls; git status'],
    ['  gti status', 'gti', 'git', '  git status'],
  ])('%s gets a typo fix', (script, typed, meant, fixed) => {
    const issue = lintScript(script, 'en').find((i) => i.text.startsWith('Probably a typo'));
    expect(issue?.text).toBe(`Probably a typo: ${typed} → ${meant}`);
    expect(issue?.fix).toBe(fixed);
  });

  it('flags Windows line endings for the whole script and removes them all', () => {
    const [issue] = lintScript('ls\r\npwd\r\n', 'en');
    expect(issue).toMatchObject({ level: 'info', line: null, fix: 'ls\npwd\n' });
  });

  it('skips heredoc bodies but checks the opening line', () => {
    expect(texts('cat <<EOF\nreboot\nEOF\n')).toEqual([]);
    expect(texts('reboot <<EOF\nx\nEOF')).toEqual(['Restarts or shuts down the server']);
  });

  it('notes commands that wait for input', () => {
    expect(texts('read name')).toEqual(['Waits for something to be typed in']);
  });
});

describe('splitCommands', () => {
  it('splits at operators outside quotes and stops at a comment', () => {
    expect(splitCommands('a && b | c; "d;e" # f;g').map((s) => s.text.trim())).toEqual(['a', 'b', 'c', '"d;e" # f;g']);
    expect(splitCommands('echo "open')).toEqual([]);
  });
});

describe('syntaxMessage', () => {
  it.each([
    ['unexpected EOF while looking for matching `"\'', 'A " quote is not closed'],
    ['syntax error: unexpected end of file', 'The script ends too soon: a block is not closed (if…fi, do…done, {…})'],
    ["syntax error near unexpected token `fi'", '“fi” is out of place'],
    ['something else', 'something else'],
  ])('%s', (error, text) => expect(syntaxMessage(error, 'en')).toBe(text));
});
