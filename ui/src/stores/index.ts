export * from './hosts';
export * from './settings';
export * from './ui';
export * from './vault';
