// A rough estimate of how hard a master password is to guess, 0 to 4: enough
// to steer people away from short, common and keyboard-walk passwords.

// Lower case; the rate goes down to 1 for these, also with digits or
// punctuation after them.
const commonPasswords = new Set([
  'password',
  'iloveyou',
  'letmein',
  'welcome',
  'sunshine',
  'princess',
  'football',
  'baseball',
  'monkey',
  'dragon',
  'master',
  'admin',
  'administrator',
  'root',
  'toor',
  'qwertyuiop',
  'asdfghjkl',
  'abc123',
  'a1b2c3',
  'qwerty123',
  'passw0rd',
  'trustno1',
  'superman',
  'shadow',
  'starwars',
  'пароль',
  'привет',
  'любовь',
  'йцукен',
]);

// Three neighbours of one of these, either way round, count for little.
const sequences = [
  'abcdefghijklmnopqrstuvwxyz',
  '0123456789',
  'qwertyuiop',
  'asdfghjkl',
  'zxcvbnm',
  'йцукенгшщзхъ',
  'фывапролджэ',
  'ячсмитьбю',
];
const reversedSequences = sequences.map((s) => [...s].reverse().join(''));

function inSequence(triple: string): boolean {
  return sequences.some((s) => s.includes(triple)) || reversedSequences.some((s) => s.includes(triple));
}

function poolSize(text: string): number {
  let pool = 0;
  if (/[a-z]/.test(text)) pool += 26;
  if (/[A-Z]/.test(text)) pool += 26;
  if (/[0-9]/.test(text)) pool += 10;
  if (/[^\p{L}\p{N}]/u.test(text)) pool += 33;
  if (/[^\x00-\x7f]/.test(text)) pool += 40;
  return pool;
}

function effectiveLength(lower: string): number {
  const points = [...lower];
  let length = 0;
  for (let i = 0; i < points.length; i++) {
    const repeated = i >= 2 && points[i] === points[i - 1] && points[i] === points[i - 2];
    const walked = i >= 2 && inSequence(points[i - 2] + points[i - 1] + points[i]);
    length += repeated || walked ? 0.25 : 1;
  }
  return length;
}

export function passwordBits(text: string): number {
  return effectiveLength(text.toLowerCase()) * Math.log2(Math.max(poolSize(text), 2));
}

export function passwordStrength(text: string): 0 | 1 | 2 | 3 | 4 {
  if (text === '') return 0;
  const lower = text.toLowerCase();
  if (commonPasswords.has(lower) || commonPasswords.has(lower.replace(/[^a-z]+$/, ''))) return 1;
  const bits = passwordBits(text);
  if ([...text].length < 10 || bits < 45) return 1;
  if (bits < 60) return 2;
  if (bits < 80) return 3;
  return 4;
}
