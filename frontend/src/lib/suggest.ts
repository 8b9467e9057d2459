// Suggestions and fault reports sent to the makers: what is sent with them
// (version, system) and sending one.
import { cmd, type ArgsOf, type AppCommands } from './api';

export const suggestInfo = () => cmd('suggest_info');
export const sendSuggestion = (req: ArgsOf<AppCommands['suggest_send']>['req']) => cmd('suggest_send', { req });
