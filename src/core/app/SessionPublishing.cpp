#include "app/SessionPublishing.h"

namespace kvox::app {

void followSession(mqtt::MqttPublisher& publisher, Session& session)
{
    QObject::connect(&session, &Session::sensorIdentified, &publisher,
                     [&publisher, &session] { publisher.setSensor(mqtt::sensorMeta(session.data)); });
    publisher.follow(session.link);
}

} // namespace kvox::app
