import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, notFound, rejected, type AnswerTable } from '../test/fake_transport';
import { emptySnapshot, useVault } from './vault';

const vaultError = { code: 'vault_decrypt', message: 'the vault could not be decrypted', detail: null };
const status = (error: unknown = null) => ({
  version: '0.2.3',
  data_dir: '/data',
  debug: false,
  vault_error: error,
  cloud_available: true,
  updates: true,
});
const snapshot = (hosts: number) => ({ ...emptySnapshot, hosts: Array.from({ length: hosts }, (_, i) => ({ id: `h${i}` })) });

// Answers each command from the table; one not in it is refused as the back
// end refuses a command it does not have.
const backEnd = (answers: AnswerTable) => fakeBackEnd(answers, { otherwise: notFound });

beforeEach(() => useVault.setState(useVault.getInitialState(), true));

describe('useVault', () => {
  it('init with a vault that could not be opened asks for the status only', async () => {
    const calls = backEnd({ app_status: () => status(vaultError) }).calls;
    await useVault.getState().init();
    expect(calls.map((c) => c.cmd)).toEqual(['app_status']);
    expect(useVault.getState()).toMatchObject({ loaded: true, loadError: vaultError, snapshot: emptySnapshot });
    expect(useVault.getState().status?.data_dir).toBe('/data');
  });

  it('init loads the snapshot after a good status', async () => {
    const calls = backEnd({ app_status: () => status(), vault_snapshot: () => snapshot(2) }).calls;
    await useVault.getState().init();
    expect(calls.map((c) => c.cmd)).toEqual(['app_status', 'vault_snapshot']);
    expect(useVault.getState()).toMatchObject({ loaded: true, loadError: null });
    expect(useVault.getState().snapshot.hosts).toHaveLength(2);
  });

  it('a failing app_status becomes the load error, as an AppError', async () => {
    backEnd({});
    await useVault.getState().init();
    expect(useVault.getState()).toMatchObject({
      loaded: true,
      status: null,
      loadError: { code: 'unknown', message: 'Command app_status not found' },
    });
  });

  it('a failing refresh keeps the snapshot and sets the error; the next good one clears it', async () => {
    let next: () => unknown = () => snapshot(1);
    backEnd({ vault_snapshot: () => next() });
    await useVault.getState().refresh();
    next = () => rejected({ code: 'vault_unavailable', message: 'no vault', detail: null });
    await useVault.getState().refresh();
    expect(useVault.getState().loadError?.code).toBe('vault_unavailable');
    expect(useVault.getState().snapshot.hosts).toHaveLength(1);
    next = () => snapshot(3);
    await useVault.getState().refresh();
    expect(useVault.getState().loadError).toBeNull();
    expect(useVault.getState().snapshot.hosts).toHaveLength(3);
  });
});

describe('bad status answers', () => {
  it.each([
    [
      'a vault error without message keeps its code',
      { code: 'vault_decrypt' },
      { code: 'vault_decrypt', message: '', detail: null },
    ],
    ['a vault error that is plain text', 'broken', { code: 'unknown', message: 'broken', detail: 'broken' }],
  ])('%s', async (_name, vaultError, expected) => {
    backEnd({ app_status: () => status(vaultError) });
    await useVault.getState().init();
    expect(useVault.getState().loadError).toEqual(expected);
  });

  it('a status that is not a record is a load error', async () => {
    const calls = backEnd({ app_status: () => null }).calls;
    await useVault.getState().init();
    expect(useVault.getState()).toMatchObject({ loaded: true, status: null, loadError: { code: 'unknown', message: 'null' } });
    expect(calls).toHaveLength(1);
  });
});
