export interface Bridge {
  isDesktop: true;
  platform: string;
}

export function getBridge(): Bridge | null {
  return null;
}

// Loaded on demand by the channel adapter; kept as its own chunk.
export function loadCore() {
  return import('./core');
}
