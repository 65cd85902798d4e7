#pragma once
// Where the readings go besides the sink's lines; one for the whole run.
#include "reader/mqtt_publisher.h"
#include "reader/prometheus.h"

struct Outlets {
  PrometheusOutput prometheus;
  MqttPublisher mqtt;
};
