// The active account's devices: the list, the code that pairs a new one, and
// renaming this device or removing another.
import { ac } from './api';

export const accountDevices = () => ac('devices');
export const pairingPayload = () => ac('pairing_payload');
export const renameThisDevice = (name: string) => ac('rename_device', { name });
export const revokeDevice = (device: string) => ac('revoke_device', { device });
