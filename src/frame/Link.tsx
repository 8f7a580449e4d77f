// An anchor that moves through the history instead of reloading the page.
import type { ComponentChildren, JSX } from 'preact';
import { navigate } from './router';

type AnchorProps = Omit<JSX.HTMLAttributes<HTMLAnchorElement>, 'href' | 'onClick'>;

export function Link({
  href,
  onNavigate,
  children,
  ...rest
}: AnchorProps & {
  href: string;
  /** Runs before the move, e.g. to close a menu. */
  onNavigate?: () => void;
  children?: ComponentChildren;
}) {
  const onClick = (e: MouseEvent) => {
    // Modified clicks keep their browser meaning (new tab, new window, download).
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    onNavigate?.();
    navigate(href);
  };
  return (
    <a href={href} onClick={onClick} {...rest}>
      {children}
    </a>
  );
}
