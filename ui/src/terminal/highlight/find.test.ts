import { describe, expect, it } from 'vitest';
import { findHighlights } from './find';

const colors = { ip: 'ip', error: 'error', warning: 'warning', success: 'success', url: 'url' };
const all = { ip: true, status: true, urls: true };
const found = (text: string, rules = all) =>
  findHighlights(text, rules, colors).map((r) => [text.slice(r.start, r.end), r.color]);

describe('findHighlights', () => {
  it.each([
    ['see https://example.com/a).', [['https://example.com/a', 'url']]],
    ['10.0.0.1/24 up', [['10.0.0.1/24', 'ip']]],
    ['010.0.0.1', []],
    ['1.2.3.4.5', []],
    ['x1.2.3.4', []],
    [
      '255.255.255.0 and 0.0.0.0',
      [
        ['255.255.255.0', 'ip'],
        ['0.0.0.0', 'ip'],
      ],
    ],
    [
      'fe80::1 ::1',
      [
        ['fe80::1', 'ip'],
        ['::1', 'ip'],
      ],
    ],
    ['2001:db8::8a2e:370:7334', [['2001:db8::8a2e:370:7334', 'ip']]],
    ['1:2:3:4:5:6:7:8/64', [['1:2:3:4:5:6:7:8/64', 'ip']]],
    ['at 12:30:45 from aa:bb:cc:dd:ee:ff', []],
    ['1::2::3', []],
    ['Active: active (running) since', [['active (running)', 'success']]],
    [
      'ERROR: disk full, warning: hot',
      [
        ['ERROR', 'error'],
        ['warning', 'warning'],
      ],
    ],
    ['errorlevel is fine', []],
    ['http://10.0.0.1/failed', [['http://10.0.0.1/failed', 'url']]],
  ] as [string, string[][]][])('%s', (text, expected) => {
    expect(found(text)).toEqual(expected);
  });

  it('colours only what the rules ask for', () => {
    expect(found('error at 10.0.0.1', { ip: true, status: false, urls: false })).toEqual([['10.0.0.1', 'ip']]);
    expect(found('error at 10.0.0.1 https://x', { ip: false, status: false, urls: false })).toEqual([]);
  });
});
