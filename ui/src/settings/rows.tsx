import { Minus, Plus } from 'lucide-react';
import type { ReactNode } from 'react';
import { classNames } from '../kit';

export interface SettingRowProps {
  name: ReactNode;
  hint?: ReactNode;
  stacked?: boolean;
  className?: string;
  children?: ReactNode;
}

export function SettingRow({ name, hint, stacked, className, children }: SettingRowProps) {
  return (
    <div className={classNames('setting', stacked && 'stacked', className)}>
      <div className="setting-text">
        <div className="name">{name}</div>
        {hint && <div className="hint">{hint}</div>}
      </div>
      {children !== undefined && <div className="control">{children}</div>}
    </div>
  );
}

export function SettingSubRow(props: SettingRowProps) {
  return <SettingRow {...props} className={classNames('sub', props.className)} />;
}

// Rounded to two decimals before clamping, so repeated steps of 0.05 never
// drift off the grid.
export function stepValue(value: number, step: number, min: number, max: number): number {
  const next = Math.round((value + step) * 100) / 100;
  return Math.min(max, Math.max(min, next));
}

export interface StepperProps {
  value: number;
  min: number;
  max: number;
  step: number;
  format?(value: number): string;
  label?: string;
  onChange(value: number): void;
}

export function Stepper({ value, min, max, step, format, label, onChange }: StepperProps) {
  return (
    <div className="stepper" role="group" aria-label={label}>
      <button
        type="button"
        className="btn icon small"
        aria-label="−"
        disabled={value <= min}
        onClick={() => onChange(stepValue(value, -step, min, max))}
      >
        <Minus size={14} />
      </button>
      <span className="stepper-value">{format ? format(value) : String(value)}</span>
      <button
        type="button"
        className="btn icon small"
        aria-label="+"
        disabled={value >= max}
        onClick={() => onChange(stepValue(value, step, min, max))}
      >
        <Plus size={14} />
      </button>
    </div>
  );
}
