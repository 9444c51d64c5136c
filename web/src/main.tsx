import { render } from 'preact';
import { App } from './App';
import { currentLang } from './i18n';
import { applyTheme, loadTheme } from './theme';
import './styles.css';

// Theme and language go on the root before the first paint, so the page never flashes the
// other theme.
applyTheme(loadTheme());
document.documentElement.lang = currentLang();

render(<App />, document.getElementById('app')!);
