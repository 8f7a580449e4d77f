import { render } from 'preact';
import './frame/tokens.css';
import './frame/base.css';
import './frame/frame.css';
import './frame/toast.css';
import './bridge/titlebar.css';
import { App } from './frame/App';

render(<App />, document.getElementById('root')!);
