import { v4 as uuidv4 } from 'uuid';
import type { Action, ActionParamsMap, ActionType } from '../types';

/** A new action with a random id, stamped now. */
export function createAction<T extends ActionType>(type: T, params: ActionParamsMap[T]): Action<ActionParamsMap[T]>;
export function createAction(type: string, params: Record<string, unknown>): Action;
export function createAction(type: string, params: unknown): Action<unknown> {
  return { id: uuidv4(), type, params, timestamp: Date.now() };
}
