/**
 * Adjustment layers: effects applied to everything below them. Constructed without arguments.
 */
export class AdjustmentLayerEngine {}
