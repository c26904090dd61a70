// The entry of the test build (vite build --mode e2e): the hook the browser
// tests reach, then the shipped page. Modules run in the order imported here.
import './install_browser_hook';
import '../main';
