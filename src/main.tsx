import { render } from 'preact';
import './frame/tokens.css';
import './frame/base.css';
import { App } from './frame/App';

render(<App />, document.getElementById('root')!);
