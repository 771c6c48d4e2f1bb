// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { TemplateCategoryBar } from './TemplateCategoryBar';

describe('template category bar', () => {
  afterEach(cleanup);

  it('expands multi-category groups without selecting, and selects single-category groups', () => {
    const onSelect = vi.fn();
    render(<TemplateCategoryBar selectedCategory="all" onSelectCategory={onSelect} counts={{ all: 9, tiktok: 2, 'instagram-reels': 3 }} />);
    fireEvent.click(screen.getByRole('button', { name: /Instagram/ }));
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Reels/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Stories/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Post/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Reels/ }));
    expect(onSelect).toHaveBeenLastCalledWith('instagram-reels');
    fireEvent.click(screen.getByRole('button', { name: /TikTok/ }));
    expect(onSelect).toHaveBeenLastCalledWith('tiktok');
    expect(screen.queryByRole('button', { name: /Reels/ })).toBeNull();
  });
});
