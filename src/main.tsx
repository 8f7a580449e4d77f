import { render } from 'preact';
import './frame/tokens.css';
import './frame/base.css';
import './frame/frame.css';
import './frame/toast.css';
import './bridge/titlebar.css';
import { App } from './frame/App';
import { startAppWorker } from './frame/appWorker';
import { listenForInstall } from './frame/installPrompt';
import { listenForFiles } from './library/openedFiles';

listenForInstall();
listenForFiles();
render(<App />, document.getElementById('root')!);
void startAppWorker();
