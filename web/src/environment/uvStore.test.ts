import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { createMemoryStorage, setStorageForTests, StorageKey } from '@/lib/storage';
import { createUvStore, offersInstall, pythonName, UV_INSTALL_FAILED } from './uvStore';

const ROOT = '/home/ada/paper';
let host: FakeHost;
let store: ReturnType<typeof createUvStore>;
const s = () => store.getState();

// Until the store's state satisfies `done` (the fake answers on later ticks).
async function until(done: () => boolean) {
  for (let i = 0; i < 100 && !done(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(done()).toBe(true);
}

beforeEach(() => {
  host = createFakeHost({ projects: { [ROOT]: { 'main.tex': 'x' } } });
  installFakeHost(host);
  store = createUvStore();
});

afterEach(() => {
  installFakeHost(null);
  setStorageForTests(null);
});

describe('uv', () => {
  it('is checked, installed, and checked again after the host reports success', async () => {
    await s().checkStatus();
    expect(s()).toMatchObject({ status: 'not-installed', version: null, binaryPath: null, error: null });

    const started = s().install();
    expect(s().isInstalling).toBe(true);
    await started;
    await until(() => s().status === 'ready');
    expect(s()).toMatchObject({ isInstalling: false, version: 'uv 0.9.0 (fake)', binaryPath: '/home/ada/.local/bin/uv' });
    expect(host.callsOf('install_uv')[0].args).toEqual({});
  });

  it('hears the end of an installation without any view mounted, once per event', async () => {
    await s().install('https://mirror.example/uv/');
    expect(host.callsOf('install_uv')[0].args).toEqual({ releaseUrl: 'https://mirror.example/uv/' });
    await until(() => !s().isInstalling);
    // A second installation re-uses the one page-wide listener.
    await s().install();
    await until(() => !s().isInstalling);
    await until(() => host.callsOf('check_uv_status').length === 2);
  });

  it("a failed installation keeps the installer's last line as its reason", async () => {
    await s().install();
    host.emit('uv-install-output', 'uv installation failed: the checksum does not match');
    s()._finishInstall(false);
    expect(s()).toMatchObject({ status: 'error', error: UV_INSTALL_FAILED, installDetail: 'uv installation failed: the checksum does not match' });
    // Lines heard while nothing is installing are not kept; a success clears the last.
    host.emit('uv-install-output', 'stray');
    expect(s().installDetail).toBe('uv installation failed: the checksum does not match');
    await s().install();
    expect(s().installDetail).toBeNull();
    await until(() => s().status === 'ready');
    expect(s().installDetail).toBeNull();
  });

  it('a failed installation is offered again, a failed check is not', async () => {
    expect(offersInstall({ status: 'not-installed', installFailed: false, isInstalling: false })).toBe(true);
    await s().install();
    s()._finishInstall(false);
    expect(offersInstall(s())).toBe(true);
    await s().install();
    expect(offersInstall(s())).toBe(false);
    await until(() => s().status === 'ready');
    host.failNext('check_uv_status', 'Backend is shutting down');
    await s().checkStatus();
    expect(s().status).toBe('error');
    expect(offersInstall(s())).toBe(false);
  });

  it('a failed end or a refused start shows the reason', async () => {
    s()._finishInstall(false);
    expect(s()).toMatchObject({ status: 'error', error: UV_INSTALL_FAILED, isInstalling: false });

    await s().install('http://mirror.example/uv');
    expect(s()).toMatchObject({
      status: 'error',
      isInstalling: false,
      error: 'The uv release address must begin with https://: http://mirror.example/uv',
    });

    host.failNext('check_uv_status', 'Backend is shutting down');
    await s().checkStatus();
    expect(s()).toMatchObject({ status: 'error', error: 'Backend is shutting down' });
  });
});

describe('the uv release address', () => {
  it('is stored trimmed, read by the next page, and used by an install without an address', async () => {
    const storage = createMemoryStorage();
    setStorageForTests(storage);
    store = createUvStore();
    expect(s().releaseUrl).toBe('');
    s().setReleaseUrl('  https://mirror.example/uv  ');
    expect(storage.getItem(StorageKey.uvReleaseUrl)).toBe('https://mirror.example/uv');

    store = createUvStore();
    expect(s().releaseUrl).toBe('https://mirror.example/uv');
    await s().install();
    expect(host.callsOf('install_uv')[0].args).toEqual({ releaseUrl: 'https://mirror.example/uv' });
    await until(() => !s().isInstalling);

    // Emptied, it is forgotten and uv's own release page is used again.
    s().setReleaseUrl(' ');
    expect(storage.getItem(StorageKey.uvReleaseUrl)).toBeNull();
    await s().install();
    expect(host.callsOf('install_uv')[1].args).toEqual({});
  });
});

describe('the project .venv', () => {
  it('is missing, then made by setup with the host installing uv first', async () => {
    await s().inspectVenv(ROOT);
    expect(s()).toMatchObject({ venvReady: false, venvPath: null, pythonPath: null });

    // Without uv the host's reason is kept, not only logged.
    await s().setupVenv(ROOT);
    expect(s()).toMatchObject({ venvReady: false, venvError: 'Failed to create venv: No such file or directory' });

    await s().install();
    await until(() => s().status === 'ready');
    await s().setupVenv(ROOT);
    expect(s()).toMatchObject({
      venvReady: true,
      venvPath: `${ROOT}/.venv`,
      pythonPath: `${ROOT}/.venv/bin/python`,
      venvError: null,
    });
    await s().inspectVenv(ROOT);
    expect(s().venvReady).toBe(true);
    expect(pythonName(s().pythonPath!)).toBe('python');
  });

  it('only the latest request writes the fields', async () => {
    let answer: (info: unknown) => void = () => undefined;
    host = createFakeHost({
      projects: { [ROOT]: { 'main.tex': 'x' } },
      replies: { setup_project_venv: () => new Promise((resolve) => (answer = resolve)) },
    });
    installFakeHost(host);
    const setup = s().setupVenv(ROOT);
    await until(() => host.callsOf('project_service').length === 1);
    await s().inspectVenv(ROOT); // asked later, answered first: null
    answer({ created: true, python_path: `${ROOT}/.venv/bin/python`, venv_path: `${ROOT}/.venv` });
    await setup; // the older answer is dropped
    expect(s()).toMatchObject({ venvReady: false, venvPath: null, pythonPath: null });
  });

  it('a failed inspection is silent and leaves the fields cleared', async () => {
    await s().inspectVenv('/nowhere');
    expect(s()).toMatchObject({ venvReady: false, venvPath: null, pythonPath: null, venvError: null });
  });
});

describe('pythonName', () => {
  it.each([
    ['/p/.venv/bin/python', 'python'],
    ['C:\\p\\.venv\\Scripts\\python.exe', 'python.exe'],
  ])('%s gives %s', (path, name) => expect(pythonName(path)).toBe(name));
});
