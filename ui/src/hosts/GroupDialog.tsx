import { Folder } from 'lucide-react';
import { useState } from 'react';
import { api, type Group } from '../api';
import { useT } from '../i18n';
import { Field, Modal, withToast } from '../kit';

export function GroupDialog({ group, parentId, onClose }: { group: Group | null; parentId: string | null; onClose(): void }) {
  const t = useT();
  const [name, setName] = useState(group?.name ?? '');
  const [busy, setBusy] = useState(false);
  const blank = name.trim() === '';
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    const saved = await withToast(() =>
      api.groupSave({ id: group?.id ?? null, name, parent_id: group ? group.parent_id : parentId }),
    );
    setBusy(false);
    if (saved) onClose();
  };
  return (
    <Modal
      title={t(group ? 'group.edit' : 'group.new')}
      icon={<Folder size={18} />}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={blank || busy}>
            {t(group ? 'common.save' : 'common.create')}
          </button>
        </>
      }
    >
      <Field label={t('group.name')}>
        <input
          className="input"
          data-autofocus
          spellCheck={false}
          aria-label={t('group.name')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </Field>
    </Modal>
  );
}
