import { RotateCcwClock, SquareTerminal } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import { highlightPalette, StatsBar, SuggestionKeys } from '../terminal';
import { cursorColorFor, fontStack, isDarkTheme, schemeFor, type SchemeColors } from '../theme';
import { sampleStats } from './sample';
import { sampleMarks } from './sample_marks';

const LINK_LINE = 'success: https://example.com/up';
const HIGHLIGHTED = ['warning: 2 files changed', 'error: 10.0.0.12 refused, retrying', LINK_LINE];
const SUGGESTIONS = [
  { text: 'docker ps', snippet: false },
  { text: 'docker compose up -d', snippet: true },
  { text: 'docker logs -f web', snippet: false },
];

function Prompt({ c }: { c: SchemeColors }) {
  return (
    <>
      <span style={{ color: c.green }}>deploy@web-01</span>:<span style={{ color: c.blue }}>~/app</span>
      {'$ '}
    </>
  );
}

export function SettingsPreview() {
  const t = useT();
  const s = useSettings();
  const c = schemeFor(s.termTheme, isDarkTheme(s.theme)).colors;
  const colors = highlightPalette(c);
  const rules = { ip: s.highlightIp, status: s.highlightStatus, urls: s.terminalLinks };
  const bold = (color: string, text: string) => <span style={{ color, fontWeight: 700 }}>{text}</span>;

  const highlighted = (line: string): ReactNode[] => {
    const out: ReactNode[] = [];
    let at = 0;
    for (const mark of sampleMarks(line, rules, colors)) {
      if (mark.start < at) continue;
      if (mark.start > at) out.push(line.slice(at, mark.start));
      const text = line.slice(mark.start, mark.end);
      if (mark.url && s.terminalLinks) {
        out.push(
          <span key={mark.start} style={{ color: mark.color, textDecoration: 'underline' }}>
            {text}
          </span>,
          <span key={`${mark.start}-tip`} className="sample-tip">
            {t('settings.sample.link')}
          </span>,
        );
      } else {
        out.push(
          <span key={mark.start} style={{ color: mark.color }}>
            {text}
          </span>,
        );
      }
      at = mark.end;
    }
    if (at < line.length) out.push(line.slice(at));
    return out;
  };

  const text: CSSProperties = {
    fontFamily: fontStack(s.fontFamily),
    fontSize: s.fontSize,
    lineHeight: s.lineHeight,
  };
  return (
    <div
      className="term-preview"
      aria-label={t('settings.preview')}
      role="img"
      style={{ background: c.background, color: c.foreground }}
    >
      <div className="term-preview-text" style={text}>
        <div>
          <Prompt c={c} />
          git status
        </div>
        <div>
          On branch <span style={{ color: c.magenta }}>main</span>
        </div>
        <div>
          <span style={{ color: c.red }}>{'  modified:   '}</span>
          {s.copyOnSelect ? (
            <>
              <span style={{ background: c.selectionBackground }}>deploy.yml</span>
              <span className="sample-tip">{t('settings.sample.copied')}</span>
            </>
          ) : (
            'deploy.yml'
          )}
        </div>
        <div>
          <Prompt c={c} />
          ls
        </div>
        <div>
          {bold(c.blue, 'releases')}
          {'  '}
          {bold(c.green, 'deploy.sh')}
          {'  '}
          {bold(c.cyan, 'current')}
        </div>
        <div>
          {'notes.md  '}
          {bold(c.red, 'old.tar.gz')}
        </div>
        <div>
          <Prompt c={c} />
          ./deploy.sh
        </div>
        {HIGHLIGHTED.map((line) => (
          <div key={line}>{highlighted(line)}</div>
        ))}
        <div style={{ color: c.brightBlack }}># 0O 1lI {'{}'}[]() =&gt; != &lt;= ~</div>
        <div>
          <Prompt c={c} />
          {s.suggestions ? 'doc' : ''}
          <span
            className={classNames('sample-cursor', s.cursorStyle, s.cursorBlink && 'blink')}
            style={{ '--cursor': cursorColorFor(s.cursorColor, c) } as CSSProperties}
          >
            {' '}
          </span>
        </div>
      </div>
      {s.suggestions && (
        <div className="sample-suggest" style={{ fontFamily: fontStack(s.fontFamily) }}>
          {SUGGESTIONS.map((item, i) => (
            <div key={item.text} className={classNames('suggest-item', i === 0 && 'preview')}>
              {item.snippet ? <SquareTerminal size={13} /> : <RotateCcwClock size={13} />}
              <span>
                <span className="suggest-typed">{item.text.slice(0, 3)}</span>
                {item.text.slice(3)}
              </span>
            </div>
          ))}
          <SuggestionKeys entered={false} />
        </div>
      )}
      {s.serverStats && s.statsBar && <StatsBar stats={sampleStats} />}
    </div>
  );
}
