export { Intro, KelvoMark } from './Intro';
export { SetupAccountStep } from './SetupAccountStep';
export { SetupImportStep } from './SetupImportStep';
export { SetupLookStep } from './SetupLookStep';
export { finishSetup, SetupWizard } from './SetupWizard';
export { countingSources, setupSteps, type SetupStep } from './steps';
export { SecurityFacts, Welcome } from './Welcome';
