export * from './hosts';
export * from './host_search';
export type * from './records';
export * from './settings';
export * from './ui';
export * from './vault';
