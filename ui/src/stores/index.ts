export * from './hosts';
export * from './host_search';
export * from './settings';
export * from './ui';
export * from './vault';
