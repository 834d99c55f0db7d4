// The pages' typed client of the platform's REST API. The paths, bodies and answers are typed from
// openapi.yaml; src/generated/ is written by the build and never edited by hand.
import createClient, { type Client, type ClientOptions, type Middleware } from "openapi-fetch";
import type { components, paths } from "./generated/schema";

export type { components, paths, Middleware };
export type Schemas = components["schemas"];

export type ErrorDetail = Schemas["ErrorDetail"];
export type ErrorBody = Schemas["ErrorBody"];
export type UserRef = Schemas["UserRef"];
export type Me = Schemas["Me"];
export type AirframeSummary = Schemas["AirframeSummary"];
export type AirframeDetail = Schemas["AirframeDetail"];
export type AirframeList = Schemas["AirframeList"];
export type ClientConfig = Schemas["ClientConfig"];
export type Health = Schemas["Health"];
export type Notification = Schemas["Notification"];
export type CrewMember = Schemas["CrewMember"];
export type MemberEntry = Schemas["MemberEntry"];
export type InviteSummary = Schemas["InviteSummary"];
export type Transfer = Schemas["Transfer"];
export type Feed = Schemas["Feed"];
export type FlightList = Schemas["FlightList"];
export type LogbookList = Schemas["LogbookList"];
export type LiveCondition = Schemas["LiveCondition"];
export type LivePosition = Schemas["LivePosition"];
export type TrailPoint = Schemas["TrailPoint"];
export type LiveFlight = Schemas["LiveFlight"];
export type CockpitAccess = Schemas["CockpitAccess"];
export type LogbookFlight = Schemas["LogbookFlight"];
export type MaintenancePage = Schemas["MaintenancePage"];
export type TechLogList = Schemas["TechLogList"];
export type TechLogEntry = Schemas["TechLogEntry"];
export type Flight = Schemas["Flight"];
export type FlightDetail = Schemas["FlightDetail"];
export type Track = Schemas["Track"];
export type Analysis = Schemas["Analysis"];
export type Exceedance = Schemas["Exceedance"];
export type Landing = Schemas["Landing"];
export type EventList = Schemas["EventList"];
export type LedgerSummary = Schemas["LedgerSummary"];
export type LeaseSummary = Schemas["LeaseSummary"];
export type LiverySummary = Schemas["LiverySummary"];
export type VersionSummary = Schemas["VersionSummary"];
export type ConditionSummary = Schemas["ConditionSummary"];
export type Preferences = Schemas["Preferences"];
export type Role = Schemas["Role"];
export type Visibility = Schemas["Visibility"];
export type ChannelRelease = Schemas["ChannelRelease"];
export type JoinPolicy = Schemas["JoinPolicy"];
export type Schedule = Schemas["Schedule"];
export type ScheduleAirframe = Schemas["ScheduleAirframe"];
export type Slot = Schemas["Slot"];
export type ConflictList = Schemas["ConflictList"];
export type VersionList = Schemas["VersionList"];
export type SlotList = Schemas["SlotList"];
export type Overview = Schemas["Overview"];
export type AdminUserList = Schemas["AdminUserList"];
export type AdminAirframeList = Schemas["AdminAirframeList"];
export type AdminLeaseList = Schemas["AdminLeaseList"];
export type RefusalList = Schemas["RefusalList"];
export type ClientErrorList = Schemas["ClientErrorList"];
export type ErrorLog = Schemas["ErrorLog"];
export type FlightSeat = Schemas["FlightSeat"];
export type Systems = Schemas["Systems"];

export interface ApiOptions extends ClientOptions {
  /** The program's platform token, sent as a bearer. */
  bearer?: string;
  /** Called on every answer with status 401; the answer passes on unchanged. */
  onUnauthorized?: () => void;
}

export type Api = Client<paths>;

/** The envelope's detail when `body` is `{ error: { code, message, ... } }` with both texts. */
export function errorDetail(body: unknown): ErrorDetail | undefined {
  if (body === null || typeof body !== "object") return undefined;
  const error = (body as { error?: unknown }).error;
  if (error === null || typeof error !== "object") return undefined;
  const { code, message, details } = error as Record<string, unknown>;
  if (typeof code !== "string" || typeof message !== "string") return undefined;
  return details === undefined ? { code, message } : { code, message, details };
}

/** A failed platform request, as every query and mutation sees it. */
export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  readonly code: string;
  readonly details?: unknown;

  constructor(status: number, body?: unknown) {
    const detail = errorDetail(body);
    super(detail ? detail.message : `request failed with status ${status}`);
    this.status = status;
    this.code = detail ? detail.code : "request_failed";
    if (detail && detail.details !== undefined) this.details = detail.details;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

/**
 * The most an answer may hold, in bytes. The largest real answers (the track of a flight of ten
 * hours, about 4 MB) stay far below it; an answer past it would hold the page's one thread while
 * it is read and parsed.
 */
export const ANSWER_LIMIT = 32 * 1024 * 1024;

/** The statuses whose answers carry no content, and whose Response may not be given a body. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/** The error of an answer that grew past `ANSWER_LIMIT`. */
export function answerTooLarge(status: number): ApiError {
  const megabytes = ANSWER_LIMIT / (1024 * 1024);
  return new ApiError(status, {
    error: { code: "answer_too_large", message: `The platform's answer is larger than ${megabytes} MB; the page stopped reading it.` },
  });
}

/**
 * The answer with its body read piece by piece as it arrives, failing with `answerTooLarge` as soon
 * as more than `ANSWER_LIMIT` bytes have come and stopping the download there; a declared length
 * past the limit fails before anything is read. The pieces read are handed on in the same pieces.
 */
async function capped(response: Response): Promise<Response> {
  const source = response.body;
  // An answer of a status that has no content ("204 No Content" and the like) goes on as it came:
  // Chromium still gives it an empty body stream, and no Response can be made anew with one.
  if (!source || NULL_BODY_STATUSES.has(response.status)) return response;
  const declared = Number(response.headers.get("content-length") ?? "");
  if (Number.isFinite(declared) && declared > ANSWER_LIMIT) {
    void source.cancel().catch(() => undefined);
    throw answerTooLarge(response.status);
  }
  const reader = source.getReader();
  const pieces: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.byteLength;
    if (received > ANSWER_LIMIT) {
      void reader.cancel().catch(() => undefined);
      throw answerTooLarge(response.status);
    }
    pieces.push(value);
  }
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const piece = pieces.shift();
      if (piece) controller.enqueue(piece);
      else controller.close();
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

function authMiddleware(bearer: string | undefined, onUnauthorized: (() => void) | undefined): Middleware {
  return {
    onRequest({ request }) {
      if (bearer) request.headers.set("authorization", `Bearer ${bearer}`);
      if (!request.headers.has("accept")) request.headers.set("accept", "application/json");
      return request;
    },
    async onResponse({ response }) {
      if (response.status === 401 && onUnauthorized) onUnauthorized();
      return capped(response);
    },
  };
}

/** A typed client over openapi-fetch; relative addresses and the site's cookie unless told otherwise. */
export function createApi(options: ApiOptions = {}): Api {
  const { bearer, onUnauthorized, ...rest } = options;
  const client = createClient<paths>({ baseUrl: "", credentials: "same-origin", ...rest });
  client.use(authMiddleware(bearer, onUnauthorized));
  return client;
}

interface FetchResult<T> {
  data?: T;
  error?: unknown;
  response: Response;
}

/** The answer's data, or an `ApiError` thrown for an error or an unsuccessful answer. */
export function unwrap<T>(result: FetchResult<T>): T {
  if (result.error !== undefined || !result.response.ok) {
    throw new ApiError(result.response.status, result.error);
  }
  return result.data as T;
}
