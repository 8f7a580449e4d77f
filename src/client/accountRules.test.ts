import { describe, expect, it, vi, afterEach } from 'vitest';
import { canSaveName, clampName, filterCode, isEmail, newPasswordError, sendCodeLabel, EMAIL_PATTERN_ATTR } from './accountRules';
import { createCountdown } from './countdown';

describe('e-mail pattern', () => {
  it.each([
    ['a@b.c', true],
    ['teacher@school.edu.cn', true],
    ['li.ming@mail.school.cn', true],
    ['a.b@c.d.e', true],
    ['张老师@学校.中国', true],
    ['a@b', false],
    ['a@b.', false],
    ['a@.c', false], // the full stop needs a character on each side
    ['a@b..c', true], // a full stop may also stand inside the runs
    ['@b.c', false],
    ['a@@b.c', false],
    ['a@b@c.d', false],
    ['a b@c.d', false],
    ['a@b .c', false],
    [' a@b.c', false],
    ['a@b.c ', false],
    ['a@b.c\n', false],
    ['', false],
  ])('%j → %s', (text, ok) => {
    expect(isEmail(text)).toBe(ok);
  });

  it('the attribute form is the same rule once anchored', () => {
    const attr = new RegExp(`^(?:${EMAIL_PATTERN_ATTR})$`, 'v');
    for (const text of ['a@b.c', 'a@b', 'a b@c.d', 'x@y.z.w', 'a@b@c.d']) expect(attr.test(text)).toBe(isEmail(text));
  });
});

describe('code entry', () => {
  it.each([
    ['123456', '123456'],
    ['12a3-4 5', '12345'],
    ['1234567890', '123456'],
    ['abc', ''],
    ['１２３456', '456'], // full-width digits are not 0–9
    ['12 34 56 78', '123456'],
    ['', ''],
  ])('%j keeps %j', (typed, kept) => {
    expect(filterCode(typed)).toBe(kept);
  });
});

describe('new password', () => {
  it.each([
    ['1234567', '1234567', '密码至少 8 位'],
    ['', '', '密码至少 8 位'],
    ['12345678', '12345679', '两次输入的密码不一致'],
    ['1234567', '7654321', '密码至少 8 位'], // length is judged first
    ['12345678', '12345678', null],
    ['密码密码密码密码', '密码密码密码密码', null],
    ['😀😀😀😀', '😀😀😀😀', null], // four emoji are eight code units
    ['😀😀😀', '😀😀😀', '密码至少 8 位'],
  ])('%j / %j → %j', (pw, confirm, err) => {
    expect(newPasswordError(pw, confirm)).toBe(err);
  });
});

describe('name entry', () => {
  it.each([
    ['张老师', '张老师'],
    ['a'.repeat(20), 'a'.repeat(20)],
    ['a'.repeat(21), 'a'.repeat(20)],
    ['a'.repeat(19) + '😀', 'a'.repeat(19)], // never half an emoji
    ['a'.repeat(18) + '😀x', 'a'.repeat(18) + '😀'],
  ])('%j is cut to %j', (typed, kept) => {
    expect(clampName(typed)).toBe(kept);
  });

  it.each([
    ['alice', 'alice', false, false],
    ['alice2', 'alice', false, true],
    ['alice2', 'alice', true, false],
    ['', 'alice', false, true], // an empty name is sent; the service judges it
    ['', undefined, false, false],
    ['alice ', 'alice', false, true], // not trimmed
  ])('%j against %j (renaming %s) → %s', (entry, current, renaming, ok) => {
    expect(canSaveName(entry, current, renaming)).toBe(ok);
  });
});

describe('resend countdown', () => {
  afterEach(() => vi.useRealTimers());

  it('reads 60, 59 … and gives the button back after 60 s', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    const c = createCountdown((s) => seen.push(s));
    c.start(60);
    expect(sendCodeLabel(seen.at(-1)!)).toBe('60 秒后重发');
    vi.advanceTimersByTime(1000);
    expect(sendCodeLabel(seen.at(-1)!)).toBe('59 秒后重发');
    vi.advanceTimersByTime(58_000);
    expect(seen.at(-1)).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(seen.at(-1)).toBe(0);
    expect(sendCodeLabel(0)).toBe('获取验证码');
    expect(vi.getTimerCount()).toBe(0);
    expect(seen).toHaveLength(61);
  });

  it('stops when the screen is left and restarts from the full count', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    const c = createCountdown((s) => seen.push(s));
    c.start(60);
    vi.advanceTimersByTime(5000);
    c.stop();
    expect(vi.getTimerCount()).toBe(0);
    c.start(60);
    vi.advanceTimersByTime(1000);
    expect(seen.slice(-2)).toEqual([60, 59]);
    expect(vi.getTimerCount()).toBe(1);
  });
});
