#pragma once
// A session's sensor as the MQTT publisher announces it: the publisher follows the session's
// link (events of its exchanges, mqtt::MqttPublisher::follow) and, at every identification
// of a sensor, takes the sensor's meta data (mqtt::sensorMeta of what was read from it).
//
// Threading: the session's thread; the publisher is the context of the connection, so it
// ends with the publisher.

#include "app/Session.h"
#include "mqtt/MqttPublisher.h"

namespace kvox::app {

/// Lets `publisher` follow `session` as described above. Slots connected to
/// `Session::sensorIdentified` before this call run before the publisher takes the meta.
void followSession(mqtt::MqttPublisher& publisher, Session& session);

} // namespace kvox::app
