// What the desktop window runs before the interface: the prototype of plain
// objects frozen. The tests run the interface under the same condition.
Object.freeze(Object.prototype);
