import { describe, expect, it } from 'vitest';
import { avatarLetter } from './avatar';
import { logoRadius } from './LogoMark';

describe('avatarLetter', () => {
  it.each([
    [{ username: 'alice', email: 'x@y.z' }, 'A'],
    [{ username: '', email: 'bob@school.test' }, 'B'],
    [{ email: 'carol@school.test' }, 'C'],
    [{ username: '', email: '' }, 'L'],
    [{}, 'L'],
    [null, 'L'],
    [{ username: '王老师' }, '王'],
    [{ username: 'é' }, 'É'],
    [{ username: '𝒜bc' }, '𝒜'],
  ])('%j → %s', (user, want) => expect(avatarLetter(user)).toBe(want));
});

describe('logoRadius', () => {
  it.each([
    [34, 6],
    [44, 8],
    [18, 4],
    [10, 4],
    [132, 24],
  ])('%i px → %i px', (size, want) => expect(logoRadius(size)).toBe(want));
});
