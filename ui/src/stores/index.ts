export * from './hosts';
export type * from './records';
export * from './settings';
export * from './ui';
export * from './vault';
