// A component that redraws only when one of its props changed identity, without the weight of
// the React compatibility layer.
import { Component, h, type FunctionComponent } from 'preact';

export function memo<P extends object>(View: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      const now = this.props as Record<string, unknown>;
      const then = next as Record<string, unknown>;
      for (const k in then) if (k !== 'children' && now[k] !== then[k]) return true;
      for (const k in now) if (!(k in then)) return true;
      return false;
    }
    render() {
      return h(View, this.props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}
