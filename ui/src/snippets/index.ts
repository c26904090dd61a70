// The snippets page with its editor and the run-on-hosts panel.
export { SnippetsPage } from './SnippetsPage';
