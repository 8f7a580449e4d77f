import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TitleBar } from './TitleBar';
import { nextTurn } from './turn.fixture';

type Win = { lumoraDesktop?: unknown; __velmora?: unknown };
const win = window as unknown as Win;

beforeEach(() => history.replaceState(null, '', '/'));
afterEach(() => {
  cleanup();
  delete win.lumoraDesktop;
  delete win.__velmora;
});

describe('TitleBar', () => {
  it('draws nothing in a plain browser', () => {
    render(<TitleBar />);
    expect(document.querySelector('.tbar')).toBeNull();
  });

  it('under the shell channel shows no version and flips its label with each answered toggle', async () => {
    let maximized = false;
    win.__velmora = {
      invoke: (cmd: string) => (cmd === 'window_toggle_maximize' ? Promise.resolve((maximized = !maximized)) : Promise.resolve(null)),
    };
    render(<TitleBar />);
    expect(screen.getByRole('banner')).toBeTruthy();
    expect(document.querySelector('.tbar-ver')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '最大化' }));
    fireEvent.click(await screen.findByRole('button', { name: '还原' }));
    await screen.findByRole('button', { name: '最大化' });
    expect(document.querySelector('.tbar-drag')!.getAttribute('data-velmora-drag-region')).toBe('true');
  });

  it('with a host object shows its version and state, and keeps the label when a toggle is refused', async () => {
    const toggleMaximize = vi.fn(() => Promise.reject(new Error('refused')));
    win.lumoraDesktop = {
      isDesktop: true,
      platform: 'win32',
      isMaximized: () => Promise.resolve(true),
      info: () => Promise.resolve({ version: '1.0.0', platform: 'win32' }),
      toggleMaximize,
    };
    render(<TitleBar />);
    expect((await screen.findByText('v1.0.0')).className).toBe('tbar-ver');
    const btn = await screen.findByRole('button', { name: '还原' });
    fireEvent.click(btn);
    await waitFor(() => expect(toggleMaximize).toHaveBeenCalledOnce());
    await nextTurn();
    expect(screen.getByRole('button', { name: '还原' })).toBe(btn);
  });

  it('ignores a failing info and a failing isMaximized', async () => {
    const isMaximized = vi.fn(() => {
      throw new Error('no');
    });
    const info = vi.fn(() => Promise.reject(new Error('no')));
    win.lumoraDesktop = { isDesktop: true, platform: '', isMaximized, info };
    render(<TitleBar />);
    await waitFor(() => {
      expect(isMaximized).toHaveBeenCalled();
      expect(info).toHaveBeenCalled();
    });
    await nextTurn();
    expect(screen.getByRole('button', { name: '最大化' })).toBeTruthy();
    expect(document.querySelector('.tbar-ver')).toBeNull();
  });
});
