import { X } from 'lucide-react';
import { useId, useState, type KeyboardEvent } from 'react';
import { visibleName } from '../i18n';
import { tagOffers, tagToAdd } from './tag_offers';

export interface TagInputProps {
  tags: string[];
  known: string[];
  placeholder?: string;
  onChange(tags: string[]): void;
}

export function TagInput({ tags, known, placeholder, onChange }: TagInputProps) {
  const listId = useId();
  const [text, setText] = useState('');
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [dismissed, setDismissed] = useState(false);

  const offers = tagOffers(text, known, tags);
  const open = focused && !dismissed && offers.length > 0;

  const add = (value: string) => {
    setText('');
    setHighlight(-1);
    const tag = tagToAdd(value, known, tags);
    if (tag !== undefined) onChange([...tags, tag]);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const key = event.key;
    if (open && (key === 'ArrowDown' || key === 'ArrowUp')) {
      event.preventDefault();
      const n = offers.length;
      if (key === 'ArrowDown') setHighlight((h) => (h + 1) % n);
      else setHighlight((h) => (h <= 0 ? n - 1 : h - 1));
      return;
    }
    if (open && key === 'Tab' && !event.shiftKey) {
      event.preventDefault();
      add(offers[highlight >= 0 ? highlight : 0]);
      return;
    }
    if (open && key === 'Escape') {
      // The list takes this Escape; a dialog around it takes the next.
      event.preventDefault();
      event.stopPropagation();
      setDismissed(true);
      setHighlight(-1);
      return;
    }
    if (key === 'Enter' || key === ',') {
      event.preventDefault();
      add(open && highlight >= 0 ? offers[highlight] : text);
      return;
    }
    if (key === 'Backspace' && text === '' && tags.length > 0) {
      onChange(tags.slice(0, -1));
    }
  };

  const optionId = (i: number) => `${listId}-${i}`;
  return (
    <div className="tag-input">
      {tags.map((tag) => (
        <span key={tag} className="chip accent">
          {visibleName(tag)}
          <button type="button" aria-label={`remove ${visibleName(tag)}`} onClick={() => onChange(tags.filter((t) => t !== tag))}>
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        value={text}
        placeholder={tags.length === 0 ? placeholder : undefined}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && highlight >= 0 ? optionId(highlight) : undefined}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        onChange={(event) => {
          setText(event.target.value);
          setHighlight(-1);
          setDismissed(false);
        }}
        onKeyDown={onKeyDown}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          // A half-typed tag is kept.
          if (text.trim() !== '') add(text);
        }}
      />
      {open && (
        <div className="tag-offers" role="listbox" id={listId}>
          {offers.map((offer, i) => (
            <div
              key={offer}
              id={optionId(i)}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? 'active' : undefined}
              // A press must not take the focus from the input.
              onMouseDown={(event) => {
                event.preventDefault();
                add(offer);
              }}
              onMouseEnter={() => setHighlight(i)}
            >
              {visibleName(offer)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
