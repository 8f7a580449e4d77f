// The square logo image shared by the navigation bar and the intro.

export const PRODUCT_NAME = 'Velmora英语讲评工作台';

/** Corner radius of the mark at a size: a fixed share of the side, never under 4 px. */
export function logoRadius(size: number): number {
  return Math.max(4, Math.round(size * 0.18));
}

export function LogoMark({ size = 44, alt = PRODUCT_NAME, class: cls }: { size?: number; alt?: string; class?: string }) {
  return (
    <img
      class={cls ? `logo-mark ${cls}` : 'logo-mark'}
      src="/brand/logo.png"
      alt={alt}
      width={size}
      height={size}
      draggable={false}
      style={{ width: `${size}px`, height: `${size}px`, borderRadius: `${logoRadius(size)}px` }}
    />
  );
}
