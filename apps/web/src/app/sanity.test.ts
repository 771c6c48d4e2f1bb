import { describe, expect, it } from 'vitest';

describe('test environment', () => {
  it('has IndexedDB', () => {
    expect(typeof indexedDB.open).toBe('function');
  });
});
