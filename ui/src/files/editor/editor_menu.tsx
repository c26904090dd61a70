// The editor's right-click menu, in the interface's language: the web view's
// own menu reads its labels from the system, which left them English in a
// Russian window. It edits through the editor, so undo sees each change.
import { selectAll } from '@codemirror/commands';
import type { EditorView } from '@codemirror/view';
import { useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { useT } from '../../i18n';
import { ContextMenu, type MenuEntry } from '../../kit';
import { clipboardReadText, clipboardWriteText } from '../../shell';

function selectedText(view: EditorView): string {
  const { state } = view;
  return state.selection.ranges.map((r) => state.sliceDoc(r.from, r.to)).join(state.lineBreak);
}

// `onContextMenu` for the element that holds the editor, and the menu to draw.
export function useEditorMenu(view: RefObject<EditorView | null>): {
  onContextMenu: (event: MouseEvent) => void;
  menu: ReactNode;
} {
  const t = useT();
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const onContextMenu = (event: MouseEvent) => {
    if (!view.current) return;
    event.preventDefault();
    setAt({ x: event.clientX, y: event.clientY });
  };
  const editor = view.current;
  if (!at || !editor) return { onContextMenu, menu: null };

  const selected = selectedText(editor);
  const editable = !editor.state.readOnly;
  const replace = (text: string, userEvent: string) => {
    editor.dispatch({ ...editor.state.replaceSelection(text), userEvent, scrollIntoView: true });
    editor.focus();
  };
  const entries: MenuEntry[] = [];
  if (selected !== '' && editable)
    entries.push({
      label: t('menu.cut'),
      onSelect: () => {
        void clipboardWriteText(selected).catch(() => {});
        replace('', 'delete.cut');
      },
    });
  if (selected !== '') entries.push({ label: t('menu.copy'), onSelect: () => void clipboardWriteText(selected).catch(() => {}) });
  if (editable)
    entries.push({
      label: t('menu.paste'),
      onSelect: () =>
        void clipboardReadText()
          .then((text) => {
            if (text) replace(text, 'input.paste');
            else editor.focus();
          })
          .catch(() => {}),
    });
  entries.push({
    label: t('menu.select_all'),
    separatorBefore: entries.length > 0,
    onSelect: () => {
      selectAll(editor);
      editor.focus();
    },
  });
  return { onContextMenu, menu: <ContextMenu x={at.x} y={at.y} entries={entries} onClose={() => setAt(null)} /> };
}
