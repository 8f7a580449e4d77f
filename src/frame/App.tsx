import { useEffect, useState } from 'preact/hooks';
import { loadCore } from '../bridge/bridge';

export function App() {
  const [core, setCore] = useState(false);
  useEffect(() => {
    if ((window as { __velmora?: unknown }).__velmora) loadCore().then(() => setCore(true));
  }, []);
  return <div class="page-shell">Velmora英语讲评工作台{core ? ' ' : ''}</div>;
}
