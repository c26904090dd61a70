// Where the cloud account's sign-in form stands on the account step and the
// welcome screen. The account module brings the form; until it does, the
// screens keep their place for it and offer going on without an account.
export function SignInSlot(_props: { autoFocus?: boolean }) {
  return null;
}
