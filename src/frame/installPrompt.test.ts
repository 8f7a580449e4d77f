import { beforeEach, describe, expect, it, vi } from 'vitest';

function offerEvent(outcome: string) {
  const e = new Event('beforeinstallprompt', { cancelable: true }) as Event & {
    prompt: () => Promise<void>;
    userChoice: Promise<{ outcome: string }>;
  };
  e.prompt = vi.fn(async () => {});
  e.userChoice = Promise.resolve({ outcome });
  return e;
}

describe('安装到桌面', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it('is offered when the browser allows, once: after an answer it never comes back', async () => {
    const m = await import('./installPrompt');
    const target = new EventTarget() as unknown as Window;
    m.listenForInstall(target);
    expect(m.installOffered()).toBe(false);
    const e = offerEvent('dismissed');
    target.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(m.installOffered()).toBe(true);
    await m.install();
    expect(e.prompt).toHaveBeenCalledTimes(1);
    expect(m.installOffered()).toBe(false);
    target.dispatchEvent(offerEvent('accepted'));
    expect(m.installOffered()).toBe(false);
  });

  it('an installed app is offered no more', async () => {
    const m = await import('./installPrompt');
    const target = new EventTarget() as unknown as Window;
    m.listenForInstall(target);
    target.dispatchEvent(offerEvent('accepted'));
    target.dispatchEvent(new Event('appinstalled'));
    expect(m.installOffered()).toBe(false);
  });
});
