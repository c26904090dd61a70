// Views of subsystems drawn by the terminal tabs that live elsewhere.
// The host's system logo comes from the host catalogue.
export { OsLogo } from '../hosts/OsLogo';
