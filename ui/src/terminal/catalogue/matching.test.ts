import { describe, expect, it } from 'vitest';
import { catalogueMatches, closestWord, editDistance, fixLine, looksLikeCommand, subcommandMatches } from './matching';

const labels = (fix: ReturnType<typeof fixLine>) => fix?.completions.map((c) => c.label);

describe('fixLine', () => {
  it.each([
    // typed, history had answers, corrected line, completions
    ['sl -la', false, 'ls -la', ['ls -lah']],
    ['sl', false, undefined, undefined],
    ['sl ', false, 'ls ', ['ls -la', 'ls -lah']],
    ['gti status', false, 'git status', []],
    ['gti status', true, undefined, undefined],
    ['git stauts ', false, 'git status ', []],
    ['sytemclt', false, 'systemctl', ['systemctl status ', 'systemctl restart ']],
    ['dokcer', false, undefined, undefined],
    ['dokcer ', false, 'docker ', ['docker ps', 'docker ps -a']],
    ['sudo doker ps', false, 'sudo docker ps', ['sudo docker ps -a']],
    ['sudo  doker ps', false, 'sudo  docker ps', ['sudo  docker ps -a']],
    ['gt status', false, undefined, undefined],
    ['ls -lx', false, undefined, undefined],
  ] as const)('%j (history %s)', (typed, history, line, completions) => {
    const fix = fixLine(typed, history);
    expect(fix?.line).toBe(line);
    if (completions) expect(labels(fix)).toEqual(completions);
  });
});

describe('subcommandMatches', () => {
  it('lists every docker subcommand after a blank, sorted', () => {
    const found = subcommandMatches('docker ')!.found.map((r) => r.name);
    expect(found).toHaveLength(49);
    expect(found).toEqual([...found].sort((a, b) => a.localeCompare(b, 'en')));
  });
  it('narrows by the typed part and leaves out an exact name', () => {
    expect(subcommandMatches('git st')!.found.map((r) => r.name)).toEqual(['stash', 'status']);
    expect(subcommandMatches('git stash')!.found).toEqual([]);
    expect(subcommandMatches('sudo systemctl sta')!.found.map((r) => r.name)).toEqual(['start', 'status']);
    expect(subcommandMatches('unknown ')).toBeUndefined();
  });
});

describe('catalogueMatches', () => {
  it('needs two characters and keeps catalogue order', () => {
    expect(catalogueMatches('l', 15)).toEqual([]);
    expect(catalogueMatches('ls', 15).map((m) => m.label)).toEqual([
      'ls -la',
      'ls -lah',
      'ls -lt',
      'lsblk',
      'lscpu',
      'lsof -i :',
    ]);
    expect(catalogueMatches('sudo apt up', 2).map((m) => m.label)).toEqual(['sudo apt update', 'sudo apt upgrade -y']);
    expect(catalogueMatches('ls -la', 15).map((m) => m.label)).toEqual(['ls -lah']);
  });
});

describe('word distance', () => {
  it.each([
    ['ca', 'abc', 3],
    ['ab', 'ba', 1],
    ['kitten', 'sitting', 3],
    ['', 'abc', 3],
  ])('editDistance(%s, %s) = %i', (a, b, d) => expect(editDistance(a, b)).toBe(d));

  it('rejects ties and too-short words', () => {
    expect(closestWord('x', ['xy'], false)).toBeUndefined();
    expect(closestWord('dokcer', ['docker', 'docker-compose'], true)).toBeUndefined();
    expect(closestWord('dokcer', ['docker', 'docker-compose'], false)).toBe('docker');
  });
});

describe('looksLikeCommand', () => {
  it.each([
    ['ls -la', true],
    ['./run.sh', true],
    ['show me the disk', false],
    ['find big files --fast', true],
    ['a = b', true],
    ['покажи диски', false],
  ])('%s → %s', (line, expected) => expect(looksLikeCommand(line)).toBe(expected));
});
