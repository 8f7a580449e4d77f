import { describe, expect, it } from 'vitest';
import { keyStep } from './useWorkbenchKeys';

describe('keyStep', () => {
  it.each([
    ['j', false, 1],
    ['J', false, 1],
    ['k', true, -1],
    ['K', false, -1],
    ['ArrowDown', true, 1],
    ['ArrowUp', true, -1],
    ['ArrowDown', false, 0],
    ['ArrowUp', false, 0],
    ['l', true, 0],
    ['Enter', true, 0],
    ['F5', false, 0],
  ])('%s (in the list: %s) walks %i', (key, inList, by) => {
    expect(keyStep(key, inList)).toBe(by);
  });
});
