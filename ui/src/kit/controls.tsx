import { Eye, EyeOff } from 'lucide-react';
import { useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { useT } from '../i18n';
import { classNames } from './class_names';

export interface FieldProps {
  label: ReactNode;
  optional?: boolean;
  hint?: ReactNode;
  error?: ReactNode;
  children?: ReactNode;
}

export function Field({ label, optional, hint, error, children }: FieldProps) {
  const t = useT();
  return (
    <div className="field">
      <label>
        {label}
        {optional && <span className="dim">{` · ${t('common.optional')}`}</span>}
      </label>
      {children}
      {error ? <div className="error">{error}</div> : hint ? <div className="hint">{hint}</div> : null}
    </div>
  );
}

export function PasswordInput({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  const t = useT();
  const [shown, setShown] = useState(false);
  const label = t(shown ? 'password.hide' : 'password.show');
  return (
    <div className="password-input">
      <input
        {...props}
        className={classNames('input', className)}
        type={shown ? 'text' : 'password'}
        autoComplete="off"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
      />
      <button
        type="button"
        className="eye"
        tabIndex={-1}
        title={label}
        aria-label={label}
        aria-pressed={shown}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff size={15} /> : <Eye size={15} />}
      </button>
    </div>
  );
}

export interface SwitchProps {
  on: boolean;
  label: string;
  onChange(on: boolean): void;
}

export function Switch({ on, label, onChange }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={classNames('switch', on && 'on')}
      onClick={() => onChange(!on)}
    />
  );
}

export interface SegmentedProps<V extends string> {
  options: { value: V; label: ReactNode }[];
  value: V;
  onChange(value: V): void;
}

export function Segmented<V extends string>({ options, value, onChange }: SegmentedProps<V>) {
  return (
    <div className="segmented" role="tablist">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="tab"
          aria-selected={option.value === value}
          className={classNames(option.value === value && 'active')}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export interface EmptyStateProps {
  icon?: ReactNode;
  title?: ReactNode;
  text?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, text, action }: EmptyStateProps) {
  return (
    <div className="empty">
      <div className="glyph">{icon}</div>
      {title && <h2>{title}</h2>}
      {text && <p>{text}</p>}
      {action}
    </div>
  );
}

export interface PageSearchProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  // Enter in the field, for pages where it opens the one match.
  onEnter?: () => void;
}

// A page head's search field: Escape empties it and goes no further.
export function PageSearch({ label, value, onChange, onEnter }: PageSearchProps) {
  return (
    <input
      className="input search"
      type="search"
      aria-label={label}
      placeholder={label}
      spellCheck={false}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onChange('');
        } else if (e.key === 'Enter') onEnter?.();
      }}
    />
  );
}
