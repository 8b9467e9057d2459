// What the window asks of the application around it: that it is ready to be
// shown, whether the last run crashed, the keyring unlocked again, the data
// folder opened, a line for the log, and quitting.
import { cmd } from './api';

export const appReady = () => cmd('app_ready');
export const lastCrash = () => cmd('last_crash');
export const retryKeyring = () => cmd('keyring_retry');
export const quitApp = () => cmd('quit');
export const openDataFolder = () => cmd('open_data_folder');
export const logInfo = (message: string) => cmd('ui_log', { level: 'info', message });
