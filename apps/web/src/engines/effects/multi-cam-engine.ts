/**
 * Multi-camera editing: groups of synchronised angles. Constructed without arguments.
 */
export class MultiCamEngine {}
