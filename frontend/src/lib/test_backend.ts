// For tests: a back end made of a table of handlers that records every call
// (a command without a handler answers null).
import { connect } from './bridge';

export function backend(handlers: Record<string, (args: any) => unknown>): [string, any][] {
  const calls: [string, any][] = [];
  connect({
    async invoke(name, args) {
      calls.push([name, args]);
      const h = handlers[name];
      return h ? h(args) : null;
    },
    subscribe() {},
  });
  return calls;
}
