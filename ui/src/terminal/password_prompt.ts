// The one rule for a line that asks for a secret: the suggestions keep quiet
// and record nothing there, and the password offers offer there. One rule, so
// that a prompt the offers answer is never one the suggestions read aloud.
//
// A word of asking (English words whole, so "spinning:" asks for nothing;
// German, Spanish, French and Russian words anywhere), at most 80 further
// characters on the line, then a colon (ASCII or full-width) and only blanks.
export const passwordPrompt =
  /(?:\b(?:password|passphrase|pass phrase|passcode|pin|token|secret)\b|passwort|kennwort|contraseña|mot de passe|пароль|парольн)[^\n]{0,80}?[:\uFF1A]\s*$/iu;
