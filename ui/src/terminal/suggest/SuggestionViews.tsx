// The suggestion list under the cursor, the grey ghost of the selected item,
// and the key hints under the list.
import { Box, Braces, Brackets, Clock, File, Folder, SpellCheck, Sparkles, Terminal, WandSparkles, Loader2 } from 'lucide-react';
import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useT, visibleName } from '../../i18n';
import { classNames } from '../../kit';
import type { TabState } from '../../stores/ui';
import { sessionOf } from '../registry';
import { suggesterOf } from './contribution';
import { useSuggestions, type SuggestState, type SuggestionItem } from './suggester';

export const LIST_MAX_H = 208;

const icons: Record<SuggestionItem['kind'], (item: SuggestionItem) => ReactNode> = {
  history: () => <Clock size={13} />,
  path: (i) => (i.label.endsWith('/') ? <Folder size={13} /> : <File size={13} />),
  snippet: () => <Braces size={13} />,
  command: () => <Terminal size={13} />,
  fix: () => <SpellCheck size={13} className="warn" />,
  container: () => <Box size={13} />,
  subcommand: () => <Brackets size={13} />,
  ai: () => <Sparkles size={13} />,
  ask: () => <WandSparkles size={13} />,
};

// Where the list goes: under the cursor row, or above it when it would run
// past the bottom of the pane.
export function popupPlace(
  cursor: { left: number; top: number; height: number },
  size: { width: number; height: number },
  pane: { width: number; height: number },
): { left: number; top?: number; bottom?: number } {
  const left = Math.max(6, Math.min(cursor.left, pane.width - size.width - 6));
  const below = cursor.top + cursor.height + 2;
  if (below + size.height > pane.height - 4) return { left, bottom: pane.height - cursor.top + 2 };
  return { left, top: below };
}

function cellGeometry(tabId: string) {
  const session = sessionOf(tabId);
  const screen = session?.term.element?.querySelector<HTMLElement>('.xterm-screen');
  if (!session || !screen) return null;
  const rect = screen.getBoundingClientRect();
  const wrap = screen.closest('.term-wrap')?.getBoundingClientRect();
  return {
    session,
    cellW: rect.width / session.term.cols,
    cellH: rect.height / session.term.rows,
    offsetX: rect.left - (wrap?.left ?? 0),
    offsetY: rect.top - (wrap?.top ?? 0),
    pane: { width: wrap?.width ?? rect.width, height: wrap?.height ?? rect.height },
  };
}

export function SuggestionKeys({ entered }: { entered: boolean }) {
  const t = useT();
  const parts: ReactNode[][] = entered
    ? [
        [<kbd key="u">↑</kbd>, <kbd key="d">↓</kbd>, t('suggest.key.choose')],
        [<kbd key="e">Enter</kbd>, t('suggest.key.run')],
        [<kbd key="t">Tab</kbd>, t('suggest.key.insert')],
        [<kbd key="x">Esc</kbd>, t('suggest.key.hide')],
      ]
    : [
        [<kbd key="d">↓</kbd>, t('suggest.key.list')],
        [<kbd key="t">Tab</kbd>, <kbd key="r">→</kbd>, t('suggest.key.insert')],
        [<kbd key="x">Esc</kbd>, t('suggest.key.hide')],
      ];
  return (
    <div className="suggest-keys">
      {parts.map((part, i) => (
        <span key={i} className="suggest-keys-part">
          {part.map((p, j) => (
            <Fragment key={j}>{p} </Fragment>
          ))}
          {i < parts.length - 1 && <span className="suggest-keys-gap" />}
        </span>
      ))}
    </div>
  );
}

// Rows carry a server's words (its file names, names read off the screen, an
// AI answer): they show their controls and hidden marks.
export function SuggestionPopup({ tab }: { tab: TabState }) {
  const t = useT();
  const state = useSuggestions((s) => s.byTab[tab.id] ?? null);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top?: number; bottom?: number } | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (!state) return;
    const g = cellGeometry(tab.id);
    const el = box.current;
    if (!g || !el) return setPlace({ left: 6, top: 0 });
    const cursor = { left: g.offsetX + state.col * g.cellW, top: g.offsetY + state.row * g.cellH, height: g.cellH };
    setPlace(popupPlace(cursor, { width: el.offsetWidth, height: el.offsetHeight }, g.pane));
  }, [state, tab.id]);
  useLayoutEffect(() => {
    list.current?.querySelector('.suggest-item.selected')?.scrollIntoView?.({ block: 'nearest' });
  }, [state?.index]);
  if (!state) return null;
  const loneAsk = state.items.length === 1 && state.items[0].kind === 'ask';
  const firstFix = state.items.findIndex((i) => i.kind === 'fix');
  const detailed = hover ?? state.index;
  const shown = state.items[detailed];
  return (
    <div className="suggest" ref={box} style={place ?? { visibility: 'hidden' }}>
      <div className="suggest-list" ref={list} style={{ maxHeight: LIST_MAX_H }}>
        {state.items.map((item, i) => (
          <Fragment key={`${item.kind}:${item.label}:${i}`}>
            {i === firstFix && <div className="suggest-heading">{t('suggest.did_you_mean')}</div>}
            <div
              className={classNames(
                'suggest-item',
                i === state.index && 'selected',
                i === state.index && (state.entered ? 'active' : 'preview'),
                item.danger && 'danger',
              )}
              title={item.danger ? t('suggest.ai_danger') : undefined}
              onMouseEnter={() => setHover(i)}
              onMouseLeave={() => setHover(null)}
              onMouseDown={(e) => {
                e.preventDefault();
                suggesterOf(tab.id)?.accept(i);
              }}
            >
              <span className="suggest-icon">{icons[item.kind](item)}</span>
              <span className="suggest-label">
                <b>{visibleName(item.label.slice(0, item.match ?? 0))}</b>
                {visibleName(item.label.slice(item.match ?? 0))}
              </span>
              {item.args && <span className="suggest-args">{visibleName(item.args)}</span>}
              {item.detail && <span className="suggest-detail">{visibleName(item.detail)}</span>}
            </div>
          </Fragment>
        ))}
      </div>
      {shown && (shown.label.length + (shown.args?.length ?? 0) > 48 || (shown.detail?.length ?? 0) > 40) && (
        <div className="suggest-full">
          <code>{visibleName([shown.label, shown.args].filter(Boolean).join(' '))}</code>
          {shown.detail && <div>{visibleName(shown.detail)}</div>}
        </div>
      )}
      {state.note && (
        <div className="suggest-note">
          {state.note === t('suggest.ai_thinking') ? <Loader2 size={12} className="spin" /> : <WandSparkles size={12} />}
          {state.note}
        </div>
      )}
      {loneAsk ? <div className="suggest-keys">{t('suggest.hint_ask')}</div> : <SuggestionKeys entered={!!state.entered} />}
    </div>
  );
}

// Whether the ghost may show for this state and this screen.
export function ghostText(state: SuggestState | null): string | null {
  const item = state?.items[state.index];
  if (!item || item.insert === '' || /[\r\n]/.test(item.insert) || item.replace || item.kind === 'ask') return null;
  return item.insert;
}

export function GhostText({ tab }: { tab: TabState }) {
  const state = useSuggestions((s) => s.byTab[tab.id] ?? null);
  const [, redraw] = useState(0);
  const session = sessionOf(tab.id);
  useLayoutEffect(() => {
    if (!session) return;
    const a = session.term.onCursorMove(() => redraw((n) => n + 1));
    const b = session.term.onScroll(() => redraw((n) => n + 1));
    return () => {
      a.dispose();
      b.dispose();
    };
  }, [session]);
  const text = ghostText(state);
  const g = cellGeometry(tab.id);
  if (!text || !state || !g) return null;
  const b = g.session.term.buffer.active;
  if (b.viewportY !== b.baseY || b.cursorX !== state.col || b.cursorY !== state.row) return null;
  const rest = b.getLine(b.baseY + b.cursorY)?.translateToString(true, b.cursorX) ?? '';
  if (rest.trim() !== '') return null;
  const o = g.session.term.options;
  return (
    <div
      className="suggest-ghost"
      aria-hidden="true"
      style={{
        left: g.offsetX + state.col * g.cellW,
        top: g.offsetY + state.row * g.cellH,
        height: g.cellH,
        fontFamily: o.fontFamily,
        fontSize: o.fontSize,
        color: o.theme?.foreground,
      }}
    >
      {[...text].map((c, i) => (
        <span key={i} style={{ width: g.cellW, display: 'inline-block' }}>
          {c}
        </span>
      ))}
    </div>
  );
}
