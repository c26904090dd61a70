// The stats bar under a connected terminal, and the load tile and online dot
// of a host card.
import { Cpu, HardDrive, MemoryStick } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { api, type HostStats } from '../../api';
import { formatBytes, useT } from '../../i18n';
import { classNames } from '../../kit';
import { useSettings } from '../../stores/settings';
import {
  formatDuration,
  hasData,
  meterTone,
  meterWidth,
  share,
  STATS_BAR_MS,
  statsView,
  useHostLoads,
  type StatsView,
} from './stats';

export function useSessionStats(sessionId: number | null, active: boolean): StatsView | 'none' | null {
  const [value, setValue] = useState<StatsView | 'none' | null>(null);
  const seen = useRef(false);
  useEffect(() => {
    if (sessionId === null || !active) return;
    let gone = false;
    const read = async () => {
      let stats: HostStats | null = null;
      try {
        stats = await api.sessionStats(sessionId);
      } catch {
        stats = null;
      }
      if (gone) return;
      if (hasData(stats)) {
        seen.current = true;
        setValue(statsView(stats!));
      } else if (!seen.current) setValue('none');
    };
    void read();
    const timer = setInterval(() => void read(), STATS_BAR_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [sessionId, active]);
  return value;
}

function Meter({ percent }: { percent: number }) {
  return (
    <span className={classNames('meter', meterTone(percent))}>
      <span style={{ width: `${meterWidth(percent)}%` }} />
    </span>
  );
}

export function StatsBar({ stats }: { stats: StatsView | 'none' | null }) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  if (stats === null) return <div className="stats-bar dim">{t('stats.reading')}</div>;
  if (stats === 'none') return <div className="stats-bar dim">{t('stats.none')}</div>;
  return (
    <div className="stats-bar" data-testid="stats-bar">
      {(stats.cpu !== null || stats.cores !== null) && (
        <span className="stats-item" title={t('stats.cpu.hint')}>
          {t('stats.cpu')} {stats.cpu !== null ? `${Math.round(stats.cpu)}%` : '…'}
          <Meter percent={stats.cpu ?? 0} />
          {stats.cores !== null && <span className="dim">{t('stats.cores', { n: stats.cores })}</span>}
        </span>
      )}
      {stats.memUsed !== null && stats.memTotal !== null && stats.memTotal !== 0 && (
        <span className="stats-item">
          {t('stats.mem')} {formatBytes(stats.memUsed, locale)} / {formatBytes(stats.memTotal, locale)}
          <Meter percent={share(stats.memUsed, stats.memTotal)} />
        </span>
      )}
      {stats.diskFree !== null && stats.diskTotal !== null && stats.diskTotal !== 0 && (
        <span className="stats-item">
          {t('stats.disk', { free: formatBytes(stats.diskFree, locale), total: formatBytes(stats.diskTotal, locale) })}
          <Meter percent={share(stats.diskTotal - stats.diskFree, stats.diskTotal)} />
        </span>
      )}
      {stats.uptime !== null && (
        <span className="stats-item">
          {t('stats.uptime')} {formatDuration(stats.uptime)}
          {stats.load !== null && <span className="dim"> · LA {stats.load.toFixed(2)}</span>}
        </span>
      )}
    </div>
  );
}

function Gauge({ icon, value, title }: { icon: React.ReactNode; value: number | null; title: string }) {
  return (
    <span className="gauge" title={title}>
      {icon}
      <span>{value === null ? '—' : `${Math.round(value)}%`}</span>
      <span className={classNames('meter', value !== null && meterTone(value))}>
        <span style={{ width: `${value === null ? 0 : meterWidth(value)}%` }} />
      </span>
    </span>
  );
}

export function HostLoadTile({ hostId }: { hostId: string }) {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const entry = useHostLoads((s) => s.loads[hostId]);
  if (!entry) {
    return (
      <div className="load-tile reading" title={t('load.reading')}>
        <Gauge icon={<Cpu size={12} />} value={null} title="" />
        <Gauge icon={<MemoryStick size={12} />} value={null} title="" />
        <Gauge icon={<HardDrive size={12} />} value={null} title="" />
      </div>
    );
  }
  if (entry.problem === 'sign_in')
    return (
      <div className="load-tile dim" title={t('load.sign_in.hint')}>
        {t('load.sign_in')}
      </div>
    );
  if (entry.problem === 'offline') return <div className="load-tile dim">{t('load.offline')}</div>;
  if (entry.problem === 'silent' || !entry.stats) return <div className="load-tile dim">{t('load.silent')}</div>;
  const s = entry.stats;
  const memKnown = s.mem_total !== null && s.mem_available !== null && s.mem_total > 0;
  const diskKnown = s.disk_total !== null && s.disk_free !== null && s.disk_total > 0;
  return (
    <div className="load-tile">
      {s.cpu_percent !== null && (
        <Gauge
          icon={<Cpu size={12} />}
          value={Math.min(100, Math.max(0, s.cpu_percent))}
          title={`CPU · ${s.cores !== null ? t('load.cpu.title', { n: s.cores }) : t('stats.cpu.hint')}`}
        />
      )}
      {memKnown && (
        <Gauge
          icon={<MemoryStick size={12} />}
          value={share(s.mem_total! - s.mem_available!, s.mem_total!)}
          title={`RAM · ${formatBytes(s.mem_total! - s.mem_available!, locale)} / ${formatBytes(s.mem_total!, locale)}`}
        />
      )}
      {diskKnown && (
        <Gauge
          icon={<HardDrive size={12} />}
          value={share(s.disk_total! - s.disk_free!, s.disk_total!)}
          title={t('stats.disk', { free: formatBytes(s.disk_free!, locale), total: formatBytes(s.disk_total!, locale) })}
        />
      )}
    </div>
  );
}

export function OnlineDot({ hostId }: { hostId: string }) {
  const t = useT();
  const entry = useHostLoads((s) => s.loads[hostId]);
  if (!entry) return null;
  if (entry.problem === 'offline') return <span className="online-dot down" title={t('load.down')} />;
  if (entry.problem === 'sign_in') return <span className="online-dot unknown" title={t('load.unknown')} />;
  return <span className="online-dot up" title={t('load.up')} />;
}
