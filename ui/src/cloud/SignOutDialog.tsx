import { useT } from '../i18n';
import { ConfirmDialog } from '../kit';
import { signOut } from './actions';

// The one question before a sign-out, from the menu or the cloud page.
export function SignOutDialog({ onClose }: { onClose(): void }) {
  const t = useT();
  return (
    <ConfirmDialog
      title={t('cloud.sign_out.title')}
      text={t('cloud.sign_out.text')}
      confirmLabel={t('cloud.sign_out')}
      onClose={onClose}
      onConfirm={() => {
        onClose();
        void signOut();
      }}
    />
  );
}
