import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UserError } from '../client/api';
import { ACTION_TOAST_MS, ToastProvider, toastFailure, useToast, type ToastApi } from './toast';

function mount() {
  const api: { current: ToastApi } = { current: null as unknown as ToastApi };
  function Probe() {
    api.current = useToast();
    return null;
  }
  render(
    <ToastProvider>
      <Probe />
    </ToastProvider>,
  );
  return api.current;
}

const shown = () =>
  [...document.querySelectorAll('.toast-stack .toast')].map((el) => [
    Number((el as HTMLElement).dataset.toastId),
    el.textContent,
    el.className,
  ]);

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows pushes oldest on top with ids from 1, and each leaves after its own lifetime (a warning as long as a failure)', () => {
    const toast = mount();
    act(() => {
      toast.push('已保存', 'ok');
      toast.push('讲评不存在', 'bad');
      toast.push('提示');
      toast.push('有 2 道题没有切分出来', 'warn');
    });
    expect(shown()).toEqual([
      [1, '已保存', 'toast toast-ok'],
      [2, '讲评不存在', 'toast toast-bad'],
      [3, '提示', 'toast toast-info'],
      [4, '有 2 道题没有切分出来', 'toast toast-warn'],
    ]);

    act(() => {
      vi.advanceTimersByTime(2599);
    });
    expect(shown()).toHaveLength(4);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(shown().map((t) => t[0])).toEqual([2, 4]);
    act(() => {
      vi.advanceTimersByTime(4200 - 2600 - 1);
    });
    expect(shown().map((t) => t[0])).toEqual([2, 4]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(shown()).toEqual([]);
  });

  it('keeps equal texts apart, draws unknown tones as info for 2600 ms, and counts on', () => {
    const toast = mount();
    act(() => {
      toast.push('同一句');
      toast.push('同一句');
      toast.push('奇怪', 'odd');
    });
    expect(shown().map((t) => t.slice(1))).toEqual([
      ['同一句', 'toast toast-info'],
      ['同一句', 'toast toast-info'],
      ['奇怪', 'toast toast-info'],
    ]);
    act(() => {
      vi.advanceTimersByTime(2600);
    });
    expect(shown()).toEqual([]);
    act(() => toast.push('再来'));
    expect(shown()[0][0]).toBe(4);
  });

  it('a toast with a button stays longer, runs the button once and leaves when it is pressed', () => {
    const toast = mount();
    const run = vi.fn();
    act(() => {
      toast.push('已删除题目', 'ok', { label: '撤销', run });
      toast.push('已删除题目', 'ok', { label: '撤销', run });
    });
    const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.toast-stack .toast-action')];
    expect(buttons().map((b) => b.textContent)).toEqual(['撤销', '撤销']);
    act(() => {
      vi.advanceTimersByTime(ACTION_TOAST_MS - 1);
    });
    expect(shown()).toHaveLength(2);
    act(() => buttons()[0].click());
    expect(run).toHaveBeenCalledTimes(1);
    expect(shown().map((t) => t[0])).toEqual([2]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(shown()).toEqual([]);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('announces the stack politely as a status region', () => {
    mount();
    const stack = document.querySelector('.toast-stack')!;
    expect([stack.getAttribute('role'), stack.getAttribute('aria-live')]).toEqual(['status', 'polite']);
  });

  it('useToast outside the provider is a programming error', () => {
    function Lost() {
      useToast();
      return null;
    }
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow('useToast 必须在 ToastProvider 内使用');
    err.mockRestore();
  });

  it.each<[string, unknown, string]>([
    ['a refusal the interface words', new UserError('这个文件不是讲评文件'), '这个文件不是讲评文件'],
    ['a fault of our own code', new TypeError('x is undefined'), '操作失败，请稍后重试'],
  ])('toastFailure reports %s in the words of errorText, as a bad toast', (_what, err, text) => {
    const push = vi.fn();
    toastFailure({ push }, err);
    expect(push).toHaveBeenCalledWith(text, 'bad');
  });
});
