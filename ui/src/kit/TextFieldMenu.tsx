// The editing menu of a text field, in the interface's language: the web
// view's own menu reads its labels from the system, which left them English
// in a Russian window. Mounted once at the root.
import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { clipboardReadText, clipboardWriteText } from '../shell';
import { ContextMenu, type MenuEntry } from './ContextMenu';

type Field = HTMLInputElement | HTMLTextAreaElement;

const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'tel', 'number', 'password', '']);

function textField(target: EventTarget | null): Field | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && TEXT_INPUTS.has(target.getAttribute('type') ?? '')) return target;
  return null;
}

interface Open {
  x: number;
  y: number;
  field: Field;
  // The selection's range; null in fields of the kinds that have no
  // selection API (e-mail, number), whose selection is the document's.
  range: { start: number; end: number } | null;
  selected: string;
}

function openAt(event: MouseEvent, field: Field): Open {
  const at = { x: event.clientX, y: event.clientY, field };
  if (field.selectionStart === null) return { ...at, range: null, selected: String(document.getSelection() ?? '') };
  const start = field.selectionStart;
  const end = field.selectionEnd ?? start;
  return { ...at, range: { start, end }, selected: field.value.slice(start, end) };
}

export function TextFieldMenu() {
  const t = useT();
  const [open, setOpen] = useState<Open | null>(null);
  useEffect(() => {
    const onMenu = (event: MouseEvent) => {
      const field = textField(event.target);
      // Views that draw a menu of their own have already taken the event.
      if (!field || field.disabled || event.defaultPrevented) return;
      event.preventDefault();
      setOpen(openAt(event, field));
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, []);
  if (!open) return null;

  const { field, range, selected } = open;
  // The menu took the focus; the field gets it back with its selection (one
  // without a selection API keeps its own while it is not focused).
  const refocus = () => {
    field.focus();
    if (range) field.setSelectionRange(range.start, range.end);
  };
  const secret = field instanceof HTMLInputElement && field.type === 'password';
  const editable = !field.readOnly;
  const entries: MenuEntry[] = [];
  if (selected !== '' && !secret && editable)
    entries.push({
      label: t('menu.cut'),
      onSelect: () => {
        void clipboardWriteText(selected).catch(() => {});
        refocus();
        document.execCommand('delete');
      },
    });
  if (selected !== '' && !secret)
    entries.push({ label: t('menu.copy'), onSelect: () => void clipboardWriteText(selected).catch(() => {}) });
  if (editable)
    entries.push({
      label: t('menu.paste'),
      onSelect: () =>
        void clipboardReadText()
          .then((text) => {
            refocus();
            if (text) document.execCommand('insertText', false, text);
          })
          .catch(() => {}),
    });
  entries.push({
    label: t('menu.select_all'),
    separatorBefore: entries.length > 0,
    onSelect: () => {
      field.focus();
      field.select();
    },
  });
  return <ContextMenu x={open.x} y={open.y} entries={entries} onClose={() => setOpen(null)} />;
}
